// Functions that older systems lack, or that live in libraries we do not
// import, looked up at run time. System libraries are loaded by their full
// path in the system directory: a DLL of the same name beside a downloaded
// installer must never be picked up.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// The library from the system directory, loaded for the rest of the process;
// null when it is missing.
HMODULE systemLibrary(const wchar_t* name);

// An entry address as the function type it has.
template <typename Function>
Function functionOfType(FARPROC entry) {
    static_assert(sizeof(Function) == sizeof(FARPROC), "a function pointer type");
    Function function;
    std::memcpy(&function, &entry, sizeof function);  // no cast between function types
    return function;
}

// comctl32, loaded by name if it is not loaded yet: the manifest's version 6
// comes from the side-by-side store, and the system directory is searched
// otherwise. Null when it is missing.
HMODULE commonControlsLibrary();

// A typed entry of a loaded module; null when the module or entry is missing.
template <typename Function>
Function moduleFunction(HMODULE module, const char* name) {
    return functionOfType<Function>(module ? GetProcAddress(module, name) : nullptr);
}

// A typed entry of a system library, e.g.
// systemFunction<BOOL(WINAPI*)(LPCWSTR)>(L"version.dll", "GetFileVersionInfoSizeW").
template <typename Function>
Function systemFunction(const wchar_t* library, const char* name) {
    return moduleFunction<Function>(systemLibrary(library), name);
}

// A directory added to the DLL search (AddDllDirectory, where the system has it).
using DllDirectoryCookie = void*;
// Null when the system lacks the function or the directory is unusable.
DllDirectoryCookie addDllDirectory(const std::string& directory);
void removeDllDirectory(DllDirectoryCookie cookie);
