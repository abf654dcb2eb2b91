/*
 * Finds and loads the Java VM library belonging to a given java executable, and looks up its
 * creation function. For each candidate, the bin directory is put on the DLL search list and at
 * the front of PATH before the subdirectories are tried. Success leaves both in place for
 * libraries loaded later; failure undoes both, so the next candidate starts from the old PATH.
 */
#include "runtime/VmLibrary.h"

#include <cstdlib>
#include <cstring>

#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/Environment.h"
#include "runtime/RuntimeState.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "base/SystemLibrary.h"
#include "base/TextFormat.h"

namespace {

// Tried in this order after any configured subdirectory; the first that loads wins.
constexpr const char* vmSubDirectories[] = {"client", "server", "j9vm", "hotspot", "jrockit"};
constexpr size_t configuredSubDirectoryBytes = 200;
// Bound of the runtime library's "PATH=..." entry; a longer one leaves that copy as it was.
constexpr size_t runtimePathEntryUnits = 24006;

// Any name other than javaw.exe is taken to be as long as java.exe. C:\rt\bin\java.exe has 18
// characters; 10 remain, and dropping the backslash gives C:\rt\bin. A path no longer than the
// name gives an empty result.
std::string binDirectoryOf(const std::string& exePath) {
    size_t cut = endsWithIgnoringCase(exePath, "javaw.exe") ? 9 : 8;
    std::string bin = exePath.substr(0, exePath.size() > cut ? exePath.size() - cut : 0);
    if (!bin.empty()) bin.pop_back();
    return bin;
}

// PATH is read and written wide, so that entries outside the ANSI code page survive.
void putRuntimePath(const std::wstring& value) {
    std::wstring entry = L"PATH=" + value;
    // PATH= takes 5 units, so values of up to 24000 are copied.
    if (entry.size() < runtimePathEntryUnits) _wputenv(entry.c_str());
}

void setPath(const std::wstring& value, size_t announcedSize, bool logSize) {
    if (!SetEnvironmentVariableW(L"PATH", value.c_str()))
        logInfo(L"Setting PATH %s failed with error %d", value.c_str(), GetLastError());
    else if (logSize)
        logInfo(L"Setting PATH %d %s", static_cast<int>(announcedSize), value.c_str());
    else
        logInfo(L"Setting PATH %s", value.c_str());
    putRuntimePath(value);
}

bool olderThanWindows81() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&version);
#pragma GCC diagnostic pop
    return version.dwMajorVersion < 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion < 4);
}

// Runtimes built with a newer compiler ship the universal C runtime, which
// older systems lack.
void preloadUniversalRuntime(const std::string& bin) {
    if (!olderThanWindows81()) return;
    std::string ucrt = bin + "\\ucrtbase.dll";
    if (!fileExists(ucrt)) return;
    logInfo(L"Preloading ucrtbase.dll 4");
    std::string previous = currentDirectory();
    // The current directory belongs to the whole process, so it is changed only for the load and
    // then put back.
    SetCurrentDirectoryA(bin.c_str());
    // The module is never freed: once loaded, it satisfies later imports of the same name.
    if (!LoadLibraryA("ucrtbase.dll") && !LoadLibraryA(ucrt.c_str())) logInfo(L"Could not preload ucrtbase.dll");
    if (!previous.empty()) SetCurrentDirectoryA(previous.c_str());
}

HMODULE loadFromSubDirectory(const std::string& bin, const std::string& sub) {
    std::string dll = bin + "\\" + sub + "\\jvm.dll";
    bool exists = fileExists(dll);
    logInfo(L"Trying %S (exists %d)", dll.c_str(), exists ? 1 : 0);
    // The load is attempted even if the file was not found, but an error is logged only for an
    // existing one, since most candidates are normally absent.
    HMODULE library = LoadLibraryA(dll.c_str());
    if (!library && exists) logInfo(L"Failed with error code %d", GetLastError());
    if (library) setRuntimeBinDirectory(narrowToWide(bin));
    return library;
}

HMODULE loadFromExecutable(const std::string& exePath) {
    std::string bin = binDirectoryOf(exePath);
    DllDirectoryCookie cookie = addDllDirectory(bin);
    preloadUniversalRuntime(bin);

    std::optional<std::wstring> current = environmentVariable(L"PATH");
    std::wstring oldPath = current.value_or(std::wstring());
    setPath(narrowToWide(bin) + L";" + oldPath, current ? oldPath.size() + 1 : 0, true);

    std::string configured = configCopy(Key::vmSubDirectory, configuredSubDirectoryBytes);
    HMODULE library = configured.empty() ? nullptr : loadFromSubDirectory(bin, configured);
    for (const char* sub : vmSubDirectories) {
        if (library) break;
        library = loadFromSubDirectory(bin, sub);
    }
    if (library) return library;
    removeDllDirectory(cookie);
    setPath(oldPath, 0, false);
    return nullptr;
}

}  // namespace

HMODULE tryLoadJvmDll(const std::string& exePath) {
    logInfo(L"Trying to load JVM-DLL from %S", exePath.c_str());
    if (HMODULE library = loadFromExecutable(exePath)) return library;
    // A development kit keeps its VM library in the runtime below it.
    std::string directory = exePath.substr(0, exePath.find_last_of('\\') + 1);
    // Only the path counts here. C:\jdk\bin\java.exe leads to C:\jdk\bin\..\jre\bin, and a name
    // without a backslash gives a path relative to the current directory.
    return loadFromExecutable(directory + "..\\jre\\bin\\java.exe");
}

// The entry is stored only when it is found, so on false any earlier one stays set.
bool lookupCreateJavaVm(HMODULE library) {
    if (!library) return false;
    FARPROC entry = GetProcAddress(library, "JNI_CreateJavaVM");
    if (!entry) return false;
    setCreateJavaVmEntry(entry);
    return true;
}
