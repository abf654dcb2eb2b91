/*
 * Decides whether a java executable may be used, and finds out its version. checkJavaExe drives
 * the work: it normalises the path, asks the registry cache for a version, runs the executable
 * when the cache has no usable answer, then applies the bounds, the javaw.exe switch and the
 * non-working list. A cache entry belongs to one path and counts only while the file's last write
 * time is unchanged. The non-working list is shared by the whole process, and a probe temporarily
 * removes option variables from the process environment.
 */
#include "runtime/JavaProbe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/Environment.h"
#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/Paths.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

constexpr size_t nonWorkingLimit = 50;
constexpr DWORD probeTimeoutMs = 60000;
// Written for an executable whose "-version" run failed; never trusted.
constexpr const char* failureMarker = "1.0.0";
constexpr const char* cacheKey = "SOFTWARE\\tarnwick\\mokru\\jvms\\";

// checkJavaExe compares entries as plain strings with its final path, so an entry must have the
// form that function hands back, javaw.exe included.
NonWorkingRuntimes nonWorking;

bool boundPasses(const VersionComponents& version, const VersionComponents& bound, bool isMax, bool shorterPasses) {
    for (size_t i = 0; i < bound.size(); ++i) {
        if (i >= version.size() && shorterPasses) return true;
        int32_t component = i < version.size() ? version[i] : 0;
        if (component == bound[i]) continue;
        return isMax ? component < bound[i] : component > bound[i];
    }
    return true;
}

bool isEarlyAccess(const std::string& version) {
    for (const char* mark : {"beta", "-ea", "-rc"})
        if (version.find(mark) != std::string::npos) return true;
    return false;
}

// A runtime prints a "Picked up ..." line ahead of its version when one of
// these is set, so they are taken away while the probe runs.
const char* const optionVariables[] = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS"};

// An unset or empty variable gives nullopt and is left alone, so restore has nothing to put back
// for it.
std::optional<std::string> takeOptionVariable(const char* name) {
    std::optional<std::string> value = environmentVariableNarrow(name);
    if (!value || value->empty()) return std::nullopt;
    logInfo(L"%S is %S", name, value->c_str());
    SetEnvironmentVariableA(name, nullptr);
    return value;
}

// Constructing the object already removes the variables. They come back through an explicit
// restore call, not through a destructor, so each path after construction has to reach that call.
// The array size must match optionVariables.
struct SavedOptionVariables {
    std::optional<std::string> values[3];
    SavedOptionVariables() {
        for (size_t i = 0; i < 3; ++i) values[i] = takeOptionVariable(optionVariables[i]);
    }
    void restore() {
        for (size_t i = 0; i < 3; ++i)
            if (values[i]) SetEnvironmentVariableA(optionVariables[i], values[i]->c_str());
    }
};

// The version of a first "-version" line, if it has one of the two known forms.
std::optional<std::string> versionOfLine(const std::string& line) {
    // The prefix must stand at the very start of the line. For example, openjdk version "17.0.2"
    // 2022-01-18 yields 17.0.2.
    for (const char* prefix : {"java version \"", "openjdk version \""}) {
        size_t length = strlen(prefix);
        if (line.compare(0, length, prefix) != 0) continue;
        std::string rest = line.substr(length);
        size_t quote = rest.find('"');
        if (quote != std::string::npos) return rest.substr(0, quote);
        // No closing quote: the line without its line end.
        return rest.size() >= 2 ? rest.substr(0, rest.size() - 2) : std::string();
    }
    return std::nullopt;
}

// Returns at most 99 characters of the line; a file that cannot be opened or is empty gives
// nullopt.
std::optional<std::string> readFirstLine(const std::string& file) {
    FILE* f = fopen(file.c_str(), "r");
    if (!f) return std::nullopt;
    char line[100];
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    return read ? std::optional<std::string>(line) : std::nullopt;
}

// CreateFileA without security attributes gives a handle that child processes do not inherit, so
// an inheritable duplicate is made and returned in its place. An empty Handle reports failure of
// either step.
Handle createOutputFile(const std::string& name) {
    Handle file(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    Handle inheritable;
    if (!file || !DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), inheritable.put(), 0, TRUE,
                                  DUPLICATE_SAME_ACCESS))
        return Handle();
    return inheritable;
}

std::string cacheKeyOf(const std::string& path) { return cacheKey + runtimeKeyName(path); }

}  // namespace

// Empty parts are dropped and a part without leading digits becomes 0: 1.8.0_202 gives 1, 8, 0,
// 202, and 17-ea gives 17, 0.
VersionComponents splitVersion(const std::string& text) {
    VersionComponents components;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("._-+", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) components.push_back(strtol(text.substr(start, end - start).c_str(), nullptr, 10));
        start = end + 1;
    }
    return components;
}

// Either allowBeta or the allowEarlyAccess setting lifts the early-access rule; the bounds apply
// in both cases.
bool versionInBounds(const std::string& version, const VersionComponents& min, const VersionComponents& max,
                     bool allowBeta) {
    if (!allowBeta && configInt(Key::allowEarlyAccess) == 0 && isEarlyAccess(version)) {
        logInfo(L"beta vm not allowed");
        return false;
    }
    VersionComponents v = splitVersion(version);
    return boundPasses(v, min, false, false) && boundPasses(v, max, true, false);
}

// Meant for registry names and values that may be shorter than the real version, as a first filter
// before checkJavaExe applies the exact test.
bool versionPrefixInBounds(const std::string& version, const VersionComponents& min, const VersionComponents& max) {
    VersionComponents v = splitVersion(version);
    return boundPasses(v, min, false, true) && boundPasses(v, max, true, true);
}

// With equal leading components the longer version is newer, so 1.8.0 beats 1.8. A version with
// components beats an empty one, which lets searches start from an empty best; an empty a is not
// newer than anything.
bool isNewerVersion(const std::string& a, const std::string& b) {
    VersionComponents va = splitVersion(a), vb = splitVersion(b);
    for (size_t i = 0; i < va.size(); ++i) {
        if (i >= vb.size() || va[i] > vb[i]) return true;
        if (va[i] < vb[i]) return false;
    }
    return false;
}

// True does not mean that the executable exists; checkJavaExe finds that out. With a JDK required
// the path stays at the jre subdirectory, otherwise bin is the fallback.
bool javaExeForHome(const std::string& home, std::string& path) {
    path = home + "\\jre\\bin\\java.exe";
    if (configInt(Key::requireJdk) != 0) return fileExists(home + "\\lib\\tools.jar");
    if (!fileExists(path)) path = home + "\\bin\\java.exe";
    return true;
}

// path is rewritten even when the result is false, and version may then hold the version that was
// turned down.
bool checkJavaExe(std::string& path, std::string& version, const VersionComponents& min,
                  const VersionComponents& max, bool allowBeta, bool useCache, size_t versionUnits) {
    logInfo(L"checkJavaExe (%S, [out], %d, %d, %d)", path.c_str(), static_cast<int>(min.size()),
            static_cast<int>(max.size()), allowBeta ? 1 : 0);
    // Normalising comes first because the cache key and the comparison with the non-working list
    // both depend on the spelling of the path.
    path = fullPath(path, false);
    bool result = false;
    FILETIME lastWrite{};
    if (!findFileTime(path, &lastWrite)) {
        logInfo(L"file doesn't exist");
    } else {
        logInfo(L"file exists");
        version.clear();
        // A cached failure marker counts as a miss, so a runtime whose last run failed is run
        // again.
        if (useCache && readCachedVersion(path, lastWrite, version, versionUnits) && version != failureMarker) {
            logInfo(L"got version from registry %S", version.c_str());
            result = versionInBounds(version, min, max, allowBeta);
        } else {
            version.clear();
            if (probeJavaVersion(path, lastWrite, version)) {
                logInfo(L"got version from execution %S", version.c_str());
                // Stored before the bounds test, so a runtime outside the bounds is also turned
                // down from the cache next time, without being run.
                writeCachedVersion(path, lastWrite, version);
                result = versionInBounds(version, min, max, allowBeta);
            } else {
                logInfo(L"couldn't get version");
            }
        }
    }
    // Replacing the last four characters turns java.exe into javaw.exe. This comes after the
    // version lookup, so the cache stays keyed by the java.exe path.
    if (result && configInt(Key::launcherType) == 1 && path.size() >= 4) {
        path.replace(path.size() - 4, 4, "w.exe");
        result = fileExists(path);
    }
    // Checked after the switch to javaw.exe, so that the final path is the one compared.
    for (const std::string& broken : nonWorking)
        if (broken == path) return false;
    logInfo(L"checkJavaExe returning %d", result ? 1 : 0);
    return result;
}

// Runs the executable with its standard error sent to a temporary file and parses the first line
// of that file. version changes only on success. lastWriteTime is needed just to store the failure
// marker.
bool probeJavaVersion(const std::string& path, const FILETIME& lastWriteTime, std::string& version) {
    std::wstring shortForm = shortPathWide(narrowToWide(path));
    bool clean = false;
    std::string program = shortForm.empty() ? std::string() : toNarrow(shortForm, &clean);
    if (program.empty() || !clean) {
        logInfo(L"Could not get short path name for %S", path.c_str());
        program = path;
    }
    // Quoted, so that a path with spaces cannot start another program.
    std::string commandLine = "\"" + program + "\" -version";

    // Must come before CreateProcessA, because the child gets a copy of this process's
    // environment.
    SavedOptionVariables saved;
    std::string outputName = tempFileName(configInt(Key::tempDirLongNames) != 0);
    Handle output = createOutputFile(outputName);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    // Java writes its -version text to standard error, so that is the stream to capture. The child
    // can use the handle because it is inheritable and CreateProcessA is told to inherit handles.
    startup.hStdError = output.get();
    PROCESS_INFORMATION info{};
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    // Detached: a console made for the runtime would be hosted by a process of
    // its own, which under Wine outlives the runtime for a while and holds its
    // standard error (so the file cannot be deleted) and its current directory.
    bool started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                                  NORMAL_PRIORITY_CLASS | DETACHED_PROCESS, nullptr, nullptr, &startup, &info);
    // Read at once, before restoring the variables or logging can replace the error code.
    DWORD startError = GetLastError();
    if (started) WaitForSingleObject(info.hProcess, probeTimeoutMs);
    saved.restore();

    if (!started) {
        logInfo(L"Could not create process %S > %S (error %d)", commandLine.c_str(), outputName.c_str(), startError);
        // The file was opened without delete sharing, so the handle has to be closed before the
        // file can be deleted.
        output.reset();
        DeleteFileA(outputName.c_str());
        return false;
    }
    Handle process(info.hProcess), thread(info.hThread);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    logInfo(L"Exit Code %d", exitCode);
    // The wait timed out. exitCode keeps this value after the termination, so no failure marker is
    // stored and the output is not parsed; the next check runs the executable again.
    if (exitCode == STILL_ACTIVE) {
        logInfo(L"Terminating process");
        TerminateProcess(process.get(), 1);
        // It still holds the output file until it is gone.
        WaitForSingleObject(process.get(), 5000);
    } else if (exitCode != 0) {
        writeCachedVersion(path, lastWriteTime, failureMarker);
    }
    // The handles are closed before the output is read and deleted.
    process.reset();
    thread.reset();
    output.reset();

    std::optional<std::string> found;
    if (exitCode == 0)
        if (std::optional<std::string> line = readFirstLine(outputName)) found = versionOfLine(*line);
    DeleteFileA(outputName.c_str());
    // A run that exits with 0 but prints an unknown first line also fails, and leaves the cache as
    // it was.
    if (!found) return false;
    version = *found;
    logInfo(L"Java version: %S", version.c_str());
    return true;
}

NonWorkingRuntimes& nonWorkingRuntimes() { return nonWorking; }

// The entry is added in either case; the 50th one is the first to return false. Duplicates count
// too.
bool addNonWorkingJava(const std::string& path) {
    nonWorking.push_back(path);
    logInfo(L"add non-working java %S", path.c_str());
    return nonWorking.size() < nonWorkingLimit;
}

std::string runtimeKeyName(const std::string& path) {
    std::string name = path;
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The zeroed buffer is one byte larger than the size passed on, which guarantees a final NUL: 17
// stored as two bytes or as three with a NUL both read as 17. Data that does not fit makes the
// call fail and leaves text unchanged.
bool readRegistryText(HKEY key, const char* valueName, size_t bufferBytes, std::string& text) {
    if (bufferBytes < 2) return false;
    std::vector<char> data(bufferBytes, '\0');
    DWORD size = static_cast<DWORD>(bufferBytes - 1);
    if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    text.assign(data.data(), strnlen(data.data(), size));
    return true;
}

bool readCachedVersion(const std::string& path, const FILETIME& lastWriteTime, std::string& version,
                       size_t versionUnits) {
    RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, cacheKeyOf(path).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    FILETIME stored{};
    DWORD size = sizeof stored;
    // The stored time must be exactly eight bytes and equal to the file's, so replacing the
    // executable with one of another write time makes the entry stale.
    if (RegQueryValueExA(key.get(), "LastWriteTime", nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size) !=
            ERROR_SUCCESS ||
        size != sizeof stored || memcmp(&stored, &lastWriteTime, sizeof stored) != 0)
        return false;
    if (!readRegistryText(key.get(), "Version", versionUnits, version)) return false;
    // These three values count as a miss although version already holds them, which is why
    // checkJavaExe clears it before probing.
    return version != "1.7." && version != "1.6." && version != "1.5.";
}

// Failures are ignored, since a missing entry costs just another run of the executable.
void writeCachedVersion(const std::string& path, const FILETIME& lastWriteTime, const std::string& version) {
    RegKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, cacheKeyOf(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key.get(), "LastWriteTime", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&lastWriteTime),
                   sizeof lastWriteTime);
    // The shared layout leaves the NUL out of the stored data. The system adds
    // one when a NUL follows the counted bytes, so a non-NUL byte follows them.
    std::string data = version + '\x01';
    // The count leaves out the extra byte: for 17 the buffer holds three bytes and two are stored.
    RegSetValueExA(key.get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(version.size()));
}
