/*
 * Writes, deletes and reads DWORD values under one HKCU key, their names either shared or carrying
 * the process id. Setting and clearing both run through setInstallMarker, which drops registry
 * errors silently, so a caller learns the outcome only by reading the value back.
 */
#include "base/StartupMarkers.h"

#include <string>

#include "base/LauncherState.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

constexpr wchar_t markerKey[] = L"SOFTWARE\\tarnwick\\mokru\\";
constexpr wchar_t markerName[] = L"InstallStarted";

// Process 1234 gets "InstallStarted_1234". Writer and reader both build the name here, so they
// agree.
std::wstring markerValueName(bool perProcess) {
    return perProcess ? formatText(L"%s_%d", markerName, GetCurrentProcessId()) : std::wstring(markerName);
}

void setInstallMarker(bool set, const std::wstring& name) {
    RegKey key;
    // Clearing opens the key without creating it, so it leaves no empty key behind.
    LONG opened = set ? RegCreateKeyExW(HKEY_CURRENT_USER, markerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr)
                      : RegOpenKeyExW(HKEY_CURRENT_USER, markerKey, 0, KEY_ALL_ACCESS, key.put());
    if (opened != ERROR_SUCCESS) return;
    if (set) {
        DWORD one = 1;
        RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
        RegDeleteValueW(key.get(), name.c_str());
    }
}

}  // namespace

void setInstallMarkers(bool set, bool perProcess, bool plain) {
    if (launcher.languageRestart) return;
    if (perProcess) setInstallMarker(set, markerValueName(true));
    if (plain) setInstallMarker(set, markerValueName(false));
}

DWORD readInstallMarker(bool perProcess) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, markerKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return 0;
    DWORD value = 0, size = sizeof value;
    // A value longer than four bytes also fails the query and reads as 0.
    if (RegQueryValueExW(key.get(), markerValueName(perProcess).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS)
        return 0;
    return value;
}
