/*
 * Uses the existence of a named semaphore, not its count, to tell whether another launcher with
 * the same path is running. In single-instance mode the first process stores its id in the
 * registry under that path, and a later one reads it there to bring the first one's windows
 * forward. Otherwise each process takes the first free numbered name. In both modes claimInstance
 * leaves the name in launcher.instanceName.
 */
#include "startup/SingleInstance.h"
#include "AppendedFormat.h"

#include <string>
#include <vector>

#include "base/ConfigStore.h"
#include "base/ConsoleWindow.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

constexpr wchar_t pidKey[] = L"SOFTWARE\\tarnwick\\mokru\\pids\\";

HANDLE instanceSemaphore = nullptr;  // held open for the life of the process

HANDLE createInstanceSemaphore(const std::string& name, DWORD* error) {
    // For a name already in use the call still succeeds and returns a handle to the existing
    // semaphore. Only the error code tells the two cases apart, so it is read before another call
    // can change it.
    HANDLE h = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
    *error = GetLastError();
    return h;
}

void writeOwnPid(const std::wstring& valueName) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, pidKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    DWORD pid = GetCurrentProcessId();
    RegSetValueExW(key.get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof pid);
}

// Returns 0 for a missing key, a missing value or a wrong size; no launcher has process id 0.
DWORD readOtherPid(const std::wstring& valueName) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, pidKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
    DWORD pid = 0, size = sizeof pid, type = 0;
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&pid), &size) != ERROR_SUCCESS ||
        size != 4)
        return 0;
    return pid;
}

// The console window the launcher may own is not one of its "visible windows".
HWND consoleNotCounted() {
    return configInt(Key::launcherType) == 1 ? nullptr : ownConsoleWindow();
}

}  // namespace

bool claimInstance() {
    std::string path = fullPath(modulePathNarrow(), false);
    std::string mangled = path;
    for (char& c : mangled)
        if (c == '\\' || c == ' ') c = '_';
    // Global names are seen by all sessions of the machine, Local ones only within the current
    // session.
    std::string base = (configInt(Key::globalInstanceName) != 0 ? "Global\\" : "Local\\") + mangled;
    DWORD error = 0;
    if (configInt(Key::singleInstance) == 0) {
        std::string name;
        HANDLE h = nullptr;
        for (int n = 0;; ++n) {
            name = base + std::to_string(n);
            h = createInstanceSemaphore(name, &error);
            // With 0 and 1 taken, this stops at 2 and keeps that handle. It also stops when
            // creation fails for another reason, and the run still goes on.
            if (error != ERROR_ALREADY_EXISTS || n >= 100000) break;
            // An open handle would keep the other process's name alive after that process has
            // ended.
            CloseHandle(h);
        }
        logInfo(L"semaphore name %S, code %d, value %p", name.c_str(), error, h);
        instanceSemaphore = h;
        launcher.instanceName = name.substr(0, AppendedFormat::maxValueUnits);
        return true;
    }
    logInfo(L"single instance mode");
    HANDLE h = createInstanceSemaphore(base, &error);
    logInfo(L"semaphore name %S, code %d, value %p", base.c_str(), error, h);
    launcher.instanceName = base.substr(0, AppendedFormat::maxValueUnits);
    std::wstring valueName = narrowToWide(path);
    // Anything but an existing name counts as being first, even a failed creation, so such a
    // failure does not keep the launcher from running.
    if (error != ERROR_ALREADY_EXISTS) {
        instanceSemaphore = h;
        writeOwnPid(valueName);
        return true;
    }
    CloseHandle(h);
    DWORD other = readOtherPid(valueName);
    // The first process creates the semaphore before it writes its id, so a second one may look in
    // between. It retries for up to 50 times 100 ms, about five seconds.
    for (int tries = 0; other == 0 && tries < 50; ++tries) {
        Sleep(100);
        other = readOtherPid(valueName);
    }
    logInfo(L"other pid %d", other);
    if (other != 0 && configInt(Key::bringInstanceToFront) != 0) bringProcessWindowsToFront(other, true);
    logInfo(L"exiting");
    return false;
}

void bringProcessWindowsToFront(DWORD processId, bool restore) {
    for (HWND window : visibleWindowsOf(processId, nullptr)) {
        logInfo(L"found window %p", window);
        if (restore && IsIconic(window)) {
            logInfo(L"restore");
            ShowWindow(window, SW_RESTORE);
        }
        logInfo(L"foreground");
        SetForegroundWindow(window);
        logInfo(L"popup");
        // If a dialog of the window was active last, it gets the focus; without one the call
        // returns the window itself.
        SetForegroundWindow(GetLastActivePopup(window));
        logInfo(L"done");
    }
}

int countVisibleWindows(DWORD processId) {
    return static_cast<int>(visibleWindowsOf(processId, consoleNotCounted()).size());
}
