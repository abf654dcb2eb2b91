// Functions that older systems lack, or that live in libraries we do not
// import, looked up at run time. System libraries are loaded by their full
// path in the system directory: a DLL of the same name beside a downloaded
// installer must never be picked up.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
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
// Only for modules that are not system libraries (the runtime's jvm.dll,
// jli.dll and splashscreen.dll, the launcher's own exports), looked up in the
// module just loaded; a system library's functions are SystemFunctions.
template <typename Function>
Function moduleFunction(HMODULE module, const char* name) {
    return functionOfType<Function>(module ? GetProcAddress(module, name) : nullptr);
}

// Names comctl32 as the library of a SystemFunction (see
// commonControlsLibrary).
struct CommonControls {};
constexpr CommonControls fromCommonControls{};

// The untyped state of a SystemFunction: where to look, and the entry once
// looked up (or that it is missing).
class SystemEntry {
public:
    constexpr SystemEntry(const wchar_t* library, const char* name) : library_(library), name_(name) {}
    SystemEntry(const SystemEntry&) = delete;
    SystemEntry& operator=(const SystemEntry&) = delete;
    // Looks up on the first call only; null when missing.
    FARPROC get() const;

private:
    const wchar_t* library_;  // null for comctl32
    const char* name_;
    mutable std::atomic<std::uintptr_t> state_{0};  // 0 not looked up, an error code when missing, else the entry
};

// An optional function of a system library, bound on first use and kept for
// the process; a missing one is looked up once and stays null. Declared at
// namespace scope beside its use; constant-initialized, so it costs no
// start-up code:
//   const SystemFunction<decltype(&GetProcessId)> getProcessId{L"kernel32.dll", "GetProcessId"};
//   if (getProcessId) id = getProcessId(process);
// Threads may race on the first use without a lock: each lookup gives the
// same result, and the state is written whole.
template <typename Function>
class SystemFunction {
public:
    constexpr SystemFunction(const wchar_t* library, const char* name) : entry_(library, name) {}
    constexpr SystemFunction(CommonControls, const char* name) : entry_(nullptr, name) {}

    Function get() const { return functionOfType<Function>(entry_.get()); }
    // Tested as a pointer and called as the function itself (after a test):
    // arguments convert to its exact parameter types.
    operator Function() const { return get(); }

private:
    SystemEntry entry_;
};

// A directory added to the DLL search (AddDllDirectory, where the system has it).
using DllDirectoryCookie = void*;
// Null when the system lacks the function or the directory is unusable.
DllDirectoryCookie addDllDirectory(const std::string& directory);
void removeDllDirectory(DllDirectoryCookie cookie);
