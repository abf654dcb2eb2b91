/*
 * Looks for a Java runtime that fits the configured version bounds and loads its VM library into
 * the process. Without a given location, a Searcher goes through location files, the configured
 * sequence, earlier installations and two environment variables. The tests fill one shared
 * Candidate; accept() copies it into the SearchResult and tries to load it, and the first library
 * that loads ends the walk. loadRuntime then records the JVM home, looks up the entry point and,
 * on failure, picks the message by the source of the last accepted candidate. An unpack200 failure
 * leaves all this as an exception, which LoadDLL turns into a return value.
 */
#include "runtime/VmSearch.h"
#include "AppendedFormat.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "base/Environment.h"
#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "runtime/InstalledRuntimes.h"
#include "runtime/JavaProbe.h"
#include "runtime/RuntimeState.h"
#include "base/LauncherState.h"
#include "runtime/Pack200.h"
#include "base/Paths.h"
#include "base/ProcessorWidth.h"
#include "base/TextFormat.h"
#include "runtime/VariableExpansion.h"
#include "runtime/VmLibrary.h"
#include "base/WinHandles.h"

namespace {

constexpr size_t textUnits = AppendedFormat::valueBufferUnits;
constexpr const char* installationsKey = "SOFTWARE\\tarnwick\\ferrovane\\installations";

// Where the accepted candidate came from; it selects the error message.
enum class RuntimeSource { none = 0, searchPath = 1, directory = 2, environment = 3, registry = 4 };

struct Bounds {
    VersionComponents min;
    VersionComponents max;
};

struct Candidate {
    std::string exe;
    std::string version;
};

// Describes the last candidate that got a load attempt, whether or not it loaded. A source of none
// therefore means that nothing was accepted at all, which loadRuntime reports differently from a
// runtime that was found but would not load.
struct SearchResult {
    Candidate chosen;
    RuntimeSource source = RuntimeSource::none;
    // The text named in the directory and environment messages. A registry acceptance leaves an
    // earlier text in place, which does no harm because the message for that source takes no
    // location.
    std::string location;
};

Bounds readBounds() {
    std::string min = configCopy(Key::minJavaVersion, textUnits);
    std::string max = configCopy(Key::maxJavaVersion, textUnits);
    logInfo(L"MinVersion: %S, MaxVersion: %S", min.c_str(), max.c_str());
    return {splitVersion(min), splitVersion(max)};
}

bool check(Candidate& candidate, const Bounds& bounds, bool allowBeta, bool useCache) {
    return checkJavaExe(candidate.exe, candidate.version, bounds.min, bounds.max, allowBeta, useCache,
                        searchVersionUnits);
}

// Ends the whole search: without unpack200 the run cannot go on.
struct Unpack200Failed {};

// Expansion comes before the version check, so that packed jars are unpacked by the time the
// runtime is probed. With force the result is true whatever the check said, so a forcing caller
// has to judge candidate.exe itself or let the load attempt decide. An unpack200 failure is thrown
// rather than returned, because false would only move the search on to the next candidate.
bool directoryTest(const std::string& home, bool allowBeta, bool force, const Bounds& bounds, Candidate& candidate) {
    std::string absolute = fullPath(home, false);
    if (!expandRuntimeDirectory(absolute)) throw Unpack200Failed{};
    bool passed = javaExeForHome(absolute, candidate.exe) && check(candidate, bounds, allowBeta, true);
    return passed || force;
}

bool environmentTest(const std::string& name, const Bounds& bounds, Candidate& candidate) {
    // Read wide: a home outside the ANSI code page is then found through its short form.
    std::optional<std::wstring> value = environmentVariable(narrowToWide(name).c_str());
    // An unset, empty or overlong variable just fails this test, and the search goes on.
    if (!value || value->empty() || value->size() >= textUnits) return false;
    // A value such as C:/java/jre becomes C:\java\jre before its narrow form is looked up.
    for (wchar_t& c : *value)
        if (c == L'/') c = L'\\';
    std::optional<std::string> home = narrowPath(*value);
    if (!home) {
        logInfo(L"%S names %s, which has no narrow form", name.c_str(), value->c_str());
        return false;
    }
    return javaExeForHome(*home, candidate.exe) && check(candidate, bounds, false, true);
}

bool searchPathTest(const Bounds& bounds, Candidate& candidate) {
    // Wide, like PATH itself: an entry outside the ANSI code page is then
    // taken in its short form.
    std::vector<wchar_t> found(textUnits);
    // With a null path SearchPathW follows the system's own search order, which covers more than
    // PATH, for example the launcher's directory.
    DWORD n = SearchPathW(nullptr, L"java.exe", nullptr, static_cast<DWORD>(textUnits), found.data(), nullptr);
    // When the buffer is too small the call returns the size it needs, so a result of textUnits or
    // more means that the buffer holds no path.
    if (n == 0 || n >= textUnits) return false;
    std::optional<std::string> exe = narrowPath(std::wstring(found.data(), n));
    if (!exe) return false;
    candidate.exe = *exe;
    return check(candidate, bounds, false, true);
}

// The installations key holds one value per application id, whose text lists installation
// directories. The jre directory below each is tried in list order, and the first that passes
// stays in candidate.
bool earlierInstallationTest(HKEY root, REGSAM view, const Bounds& bounds, Candidate& candidate) {
    std::string id = configCopy(Key::applicationId, textUnits);
    logInfo(L"checking app id %S (%d, %p)", id.c_str(), static_cast<int>(view), root);
    // In the registry an empty value name stands for the key's default value, so an empty id must
    // not reach the query.
    if (id.empty()) return false;
    RegKey key;
    LONG status = RegOpenKeyExA(root, installationsKey, 0, KEY_READ | view, key.put());
    if (status != ERROR_SUCCESS) {
        logInfo(L"could not open installation node %d", static_cast<int>(status));
        return false;
    }
    std::string list;
    if (!readRegistryText(key.get(), id.c_str(), textUnits, list) || list.empty()) {
        logInfo(L"could not query value node %d", 0);
        return false;
    }
    logInfo(L"found installations: %S", list.c_str());
    for (const std::string& installation : splitList(list)) {
        std::string jre = installation + "\\jre";
        if (!javaExeForHome(jre, candidate.exe)) {
            logInfo(L"did not find java in %S", jre.c_str());
        } else if (check(candidate, bounds, false, true)) {
            return true;
        } else {
            logInfo(L"java version did not match in %S", jre.c_str());
        }
    }
    return false;
}

// The first call uses the registry view that belongs to the process, the second asks for the
// 32-bit view. A 64-bit launcher thus also finds what a 32-bit installer recorded under
// HKEY_LOCAL_MACHINE; in a 32-bit process both calls read the same key.
bool earlierInstallation(HKEY root, const Bounds& bounds, Candidate& candidate) {
    return earlierInstallationTest(root, 0, bounds, candidate) ||
           earlierInstallationTest(root, KEY_WOW64_32KEY, bounds, candidate);
}

// The first line of a location file, without its line end.
std::optional<std::string> locationFileLine(const std::wstring& file) {
    FILE* f = _wfopen(file.c_str(), L"r");
    if (!f) return std::nullopt;
    std::vector<char> line(textUnits, '\0');
    // At most textUnits - 1 characters are taken; a longer first line is cut there.
    bool read = fgets(line.data(), static_cast<int>(textUnits), f) != nullptr;
    fclose(f);
    if (!read) return std::nullopt;
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

std::wstring locationBase() { return fullPathWide(configWide(Key::runtimeLocationBase), false, true); }

bool isDirectoryLetter(char letter) { return letter == 'A' || letter == 'B' || letter == 'R'; }

// True for a drive prefix (C:\jre, but also C:jre) and for a UNC path such as \\server\share. A
// single leading backslash, as in \jre, counts as relative.
bool isAbsoluteEntry(const std::string& text) {
    return text.size() > 1 && (text[1] == ':' || (text[0] == '\\' && text[1] == '\\'));
}

// The ordered search; each accepted candidate gets a load attempt, and the
// first library that loads ends it.
struct Searcher {
    SearchResult& result;
    Bounds bounds;
    Candidate candidate;

    // The result is written before the load attempt, so that after a failure it still names the
    // runtime that was tried. A null return tells the caller to go on searching.
    HMODULE accept(RuntimeSource source, const std::string* location) {
        result.chosen = candidate;
        result.source = source;
        if (location) result.location = *location;
        return tryLoadJvmDll(result.chosen.exe);
    }

    HMODULE installerLocation(const std::wstring& file) {
        std::optional<std::string> line = locationFileLine(file);
        if (!line) return nullptr;
        logInfo(L"Has installer location %S", line->c_str());
        if (!directoryTest(*line, false, false, bounds, candidate)) return nullptr;
        logInfo(L"Using installer location");
        return accept(RuntimeSource::directory, &*line);
    }

    HMODULE registryEntry() {
        // Each executable that fails to load is passed to addNonWorkingJava before the registry is
        // asked again. If that returns false the loop stops instead of asking once more.
        while (findRegisteredJvm(candidate.exe, candidate.version, bounds.min, bounds.max)) {
            if (HMODULE library = accept(RuntimeSource::registry, nullptr)) return library;
            if (!addNonWorkingJava(result.chosen.exe)) break;
        }
        return nullptr;
    }

    // The first character selects the test and the rest is its text: EJAVA_HOME tests the home
    // named by the variable JAVA_HOME. The entry must not be empty, since substr(1) would throw.
    // An unknown letter is skipped.
    HMODULE entry(const std::string& entryText) {
        char letter = entryText[0];
        std::string text = entryText.substr(1);
        expandLauncherVariablesNarrow(text);
        logInfo(L"Testing location %S (type %c)", text.c_str(), static_cast<wchar_t>(static_cast<unsigned char>(letter)));
        switch (letter) {
        case 'A':
        case 'B':
        case 'R':
            return directoryTest(text, false, false, bounds, candidate) ? accept(RuntimeSource::directory, &text)
                                                                        : nullptr;
        case 'E':
            return environmentTest(text, bounds, candidate) ? accept(RuntimeSource::environment, &text) : nullptr;
        case 'S':
            return searchPathTest(bounds, candidate) ? accept(RuntimeSource::searchPath, &text) : nullptr;
        case 'Y':
            return registryEntry();
        default:
            return nullptr;
        }
    }

    // The second, lenient pass over the same entries, run once the strict tests have produced no
    // library. Ajre is tried here and AC:\jre is not, while a B entry is tried even when it is
    // absolute.
    HMODULE relativeEntry(const std::string& entryText) {
        char letter = entryText[0];
        std::string text = entryText.substr(1);
        if (!isDirectoryLetter(letter) || (letter != 'B' && isAbsoluteEntry(text))) return nullptr;
        logInfo(L"Testing relative location %S", text.c_str());
        // The return value is ignored because force makes it true. The call is made for its
        // effects: it expands packed jars and looks up the executable, whose existence then
        // decides, so a version outside the bounds no longer rules a runtime out.
        directoryTest(text, true, true, bounds, candidate);
        if (!fileExists(candidate.exe)) return nullptr;
        logInfo(L"%S exists", candidate.exe.c_str());
        return accept(RuntimeSource::directory, &text);
    }

    HMODULE environmentVariable(const char* name) {
        std::string variable = name;
        return environmentTest(variable, bounds, candidate) ? accept(RuntimeSource::environment, &variable) : nullptr;
    }

    // The order of the steps is the precedence of the sources. A step that finds nothing and a
    // step whose library does not load both fall through to the next one.
    HMODULE run() {
        std::wstring base = locationBase();
        if (std::optional<std::string> preferred = locationFileLine(base + L"\\.ferrovane\\pref_jre.cfg")) {
            logInfo(L"Has preferred location %S", preferred->c_str());
            // The preferred location may be a beta version; the installer locations below may not.
            if (directoryTest(*preferred, true, false, bounds, candidate)) {
                logInfo(L"Using preferred location");
                if (HMODULE library = accept(RuntimeSource::directory, &*preferred)) return library;
            }
        }
        if (HMODULE library = installerLocation(narrowToWide(launcher.extractionDirectory + "\\inst_jre.cfg")))
            return library;

        // The entries are fixed before any test runs.
        std::vector<std::string> entries = splitList(configCopy(Key::vmSearchSequence, textUnits));
        for (const std::string& e : entries)
            if (HMODULE library = entry(e)) return library;

        if (HMODULE library = installerLocation(base + L"\\.ferrovane\\inst_jre.cfg")) return library;

        for (const std::string& e : entries)
            if (HMODULE library = relativeEntry(e)) return library;

        // Only the first matching installation of each root gets a load attempt.
        if (earlierInstallation(HKEY_CURRENT_USER, bounds, candidate)) {
            logInfo(L"found JRE from previous installation (user) %S", candidate.exe.c_str());
            if (HMODULE library = accept(RuntimeSource::registry, nullptr)) return library;
        }
        if (earlierInstallation(HKEY_LOCAL_MACHINE, bounds, candidate)) {
            logInfo(L"found JRE from previous installation (machine) %S", candidate.exe.c_str());
            if (HMODULE library = accept(RuntimeSource::registry, nullptr)) return library;
        }

        logInfo(L"Search sequence finished");
        if (HMODULE library = environmentVariable("MOKRU_JAVA_HOME")) return library;
        return environmentVariable("FERROVANE_JAVA_HOME");
    }
};

HMODULE searchJvm(SearchResult& result) {
    logInfo(L"Searching for a JVM");
    result.source = RuntimeSource::none;
    // The searcher holds result by reference, so the caller sees the last accepted candidate even
    // when run() returns null.
    Searcher searcher{result, readBounds(), {}};
    return searcher.run();
}

void showLoadFailure(const SearchResult& result) {
    switch (result.source) {
    case RuntimeSource::searchPath: showMessage(Msg::noVmFound, processorWidth); break;
    case RuntimeSource::directory: showMessageNarrowArg(vmDamagedMessage, result.location.c_str()); break;
    case RuntimeSource::environment: showMessageNarrowArg(variableNotWorkingRuntimeMessage, result.location.c_str()); break;
    default: showMessage(Msg::vmNotStarted); break;
    }
}

}  // namespace

static bool loadRuntime(bool showErrors, const char* location, bool locationIsJavaExe) {
    logInfo(L"LoadDLL (%d, %S, %d)", showErrors ? 1 : 0, location ? location : "(null)", locationIsJavaExe ? 1 : 0);
    SearchResult result;
    HMODULE library = nullptr;
    if (location) {
        logInfo(L"Got JRE location %S (java exe: %d)", location, locationIsJavaExe ? 1 : 0);
        Bounds bounds = readBounds();
        Candidate candidate{location, {}};
        // The user's choice is always probed afresh.
        bool passed = locationIsJavaExe ? check(candidate, bounds, true, false)
                                        : directoryTest(location, true, true, bounds, candidate);
        // Only the java.exe branch can fail here. For a directory, force makes the test pass, and
        // an unusable runtime shows up as a failed load further down.
        if (!passed) {
            logError(L"Provided JVM unusable");
            if (showErrors) showMessage(Msg::noVmFound, processorWidth);
            return false;
        }
        result = {candidate, RuntimeSource::directory, location};
        library = tryLoadJvmDll(candidate.exe);
    } else {
        library = searchJvm(result);
        if (result.source == RuntimeSource::none) {
            logError(L"No JVM found");
            if (showErrors) showMessage(Msg::noVmFound, processorWidth);
            return false;
        }
    }
    setJvmHome(result.chosen.exe, result.chosen.version);
    if (!library) logError(L"Could not get DLL-Handle.");
    // A null library is allowed and gives false, so a failed load also ends in the message below.
    bool entryFound = lookupCreateJavaVm(library);
    if (!entryFound) logError(L"Could not load functions");
    if (library && entryFound) {
        logInfo(L"Loading of JVM-DLL successful");
        return true;
    }
    if (showErrors) showLoadFailure(result);
    return false;
}

// In the unpack200Failed case the messages of loadRuntime are skipped whatever showErrors says, so
// the caller has to act on the value.
RuntimeLoad LoadDLL(bool showErrors, const char* location, bool locationIsJavaExe) {
    try {
        return loadRuntime(showErrors, location, locationIsJavaExe) ? RuntimeLoad::loaded : RuntimeLoad::notLoaded;
    } catch (const Unpack200Failed&) {
        return RuntimeLoad::unpack200Failed;
    }
}
