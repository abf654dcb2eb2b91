/*
 * Resolves system functions at run time and uses two of them to add and remove DLL search
 * directories. SystemEntry::get loads the module, looks the name up and packs the result, address
 * or error code, into one atomic word that later calls decode. Merely testing a SystemFunction
 * already runs that lookup.
 */
#include "base/SystemLibrary.h"
#include "AppendedFormat.h"

#include "base/DiagnosticLog.h"
#include "base/TextFormat.h"

HMODULE systemLibrary(const wchar_t* name) {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, and the buffer then holds no usable path.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(directory, length);
    if (path.back() != L'\\') path += L'\\';
    path += name;
    return LoadLibraryW(path.c_str());
}

namespace {
constexpr std::uintptr_t notLookedUp = 0;
// Below it a missing entry, stored as the lookup's error code: no entry
// lies in the first 64 KB of the address space.
constexpr std::uintptr_t firstEntry = 0x10000;
}  // namespace

FARPROC SystemEntry::get() const {
    std::uintptr_t state = state_.load(std::memory_order_acquire);
    if (state == notLookedUp) {
        HMODULE module = library_ ? systemLibrary(library_) : commonControlsLibrary();
        FARPROC entry = module ? GetProcAddress(module, name_) : nullptr;
        const DWORD error = GetLastError();
        // Error 127 is stored as 127, below 0x10000, and later calls return null with it. A zero
        // or too large code becomes ERROR_PROC_NOT_FOUND, so a miss can't be mistaken for
        // notLookedUp or for an address.
        state = entry                               ? reinterpret_cast<std::uintptr_t>(entry)
                : error > 0 && error < firstEntry ? error
                                                  : ERROR_PROC_NOT_FOUND;
        state_.store(state, std::memory_order_release);
        return entry;
    }
    if (state >= firstEntry) return reinterpret_cast<FARPROC>(state);
    // A later test of a missing function leaves the error its lookup left.
    SetLastError(static_cast<DWORD>(state));
    return nullptr;
}

namespace {
const SystemFunction<DllDirectoryCookie(WINAPI*)(PCWSTR)> addDirectory{L"kernel32.dll", "AddDllDirectory"};
const SystemFunction<BOOL(WINAPI*)(DllDirectoryCookie)> removeDirectory{L"kernel32.dll", "RemoveDllDirectory"};
}  // namespace

DllDirectoryCookie addDllDirectory(const std::string& directory) {
    if (!addDirectory) return nullptr;
    std::wstring wide = narrowToWide(directory);
    // An empty directory and a failed conversion both arrive here as an empty string.
    if (wide.empty() || wide.size() > AppendedFormat::valueBufferUnits) return nullptr;
    logInfo(L"Adding DLL directory %s", wide.c_str());
    return addDirectory(wide.c_str());
}

void removeDllDirectory(DllDirectoryCookie cookie) {
    if (!cookie) return;
    if (!removeDirectory) return;
    logInfo(L"Removing DLL directory");
    removeDirectory(cookie);
}

HMODULE commonControlsLibrary() {
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    return comctl ? comctl : LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}
