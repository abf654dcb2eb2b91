#include "base/SystemLibrary.h"
#include "AppendedFormat.h"

#include "base/DiagnosticLog.h"
#include "base/TextFormat.h"

HMODULE systemLibrary(const wchar_t* name) {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(directory, length);
    if (path.back() != L'\\') path += L'\\';
    path += name;
    return LoadLibraryW(path.c_str());
}

DllDirectoryCookie addDllDirectory(const std::string& directory) {
    auto add = systemFunction<DllDirectoryCookie(WINAPI*)(PCWSTR)>(L"kernel32.dll", "AddDllDirectory");
    if (!add) return nullptr;
    std::wstring wide = narrowToWide(directory);
    if (wide.empty() || wide.size() > AppendedFormat::valueBufferUnits) return nullptr;
    logInfo(L"Adding DLL directory %s", wide.c_str());
    return add(wide.c_str());
}

void removeDllDirectory(DllDirectoryCookie cookie) {
    if (!cookie) return;
    auto remove = systemFunction<BOOL(WINAPI*)(DllDirectoryCookie)>(L"kernel32.dll", "RemoveDllDirectory");
    if (!remove) return;
    logInfo(L"Removing DLL directory");
    remove(cookie);
}

HMODULE commonControlsLibrary() {
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    return comctl ? comctl : LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
