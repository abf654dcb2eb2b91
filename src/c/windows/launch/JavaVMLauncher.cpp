/*
 * Collects the options for a Java VM, creates the VM inside this process and runs a Java main
 * class in it. launchJavaProgram drives the sequence: assembleVmOptions merges fixed properties,
 * configured lines, option files and command-line tokens through addOptionLine, then a thread runs
 * createVmAndRunMain and its exit code becomes the outcome. Class-path lines are only noted in
 * OptionAssembly while the sources are read, so addPathOptions has to run after all of them. The
 * JNI helpers clear a pending exception before the next JNI call. LaunchRecord carries the data
 * between the threads and has to outlive the VM.
 */
#include "launch/JavaVMLauncher.h"
#include "AppendedFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/Environment.h"
#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/CommandLine.h"
#include "runtime/RuntimeState.h"
#include "runtime/JavaProbe.h"
#include "base/Language.h"
#include "base/Paths.h"
#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "runtime/VariableExpansion.h"
#include "base/WinHandles.h"
#include "launch/SplashScreen.h"
#include "natives/NativeRegistration.h"

namespace {

// One launch: never freed, since the VM keeps pointers into the options.
struct LaunchRecord {
    // launchJavaProgram fills this struct by position, so the order of the fields is part of its
    // contract.
    ArgumentList arguments;
    VmOptions vmOptions;
    bool destroyAfterMain = true;
    bool showSplash = false;
    int splashArgument = 0;
    // Written on the thread that runs the VM and read by the launching thread only after that
    // thread has ended, so it needs no lock.
    LaunchOutcome outcome;
};

// The class-path replacement, prefix and suffix of option lines; a later
// line of a kind replaces the earlier value.
struct ClassPathOverrides {
    std::string replacement, prefix, suffix;
};

// Working state of one assembly. The options keep the order in which their sources are read; the
// overrides are held back until addPathOptions builds the class path.
struct OptionAssembly {
    VmOptionList options;
    ClassPathOverrides overrides;
    int openFiles = 0;  // options files being read, to bound nested includes
    LaunchOutcome failure;  // a required path entry that is missing stops the assembly
};

// An include chain deeper than this is taken as a cycle.
constexpr int maxNestedOptionsFiles = 10;
// fgets stores at most 29,999 bytes of a line in a buffer of this size; the rest of a longer line
// comes back as a further line and is treated as an option of its own.
constexpr size_t optionsFileLineBytes = 30000;

constexpr char installerLauncherClass[] = "com/ferrovane/runtime/launcher/WinLauncher";
constexpr char mokruLauncherClass[] = "com/mokru/runtime/WinLauncher";
constexpr char commonClass[] = "com/ferrovane/runtime/installer/platform/win32/Common";
constexpr char winDelClass[] = "com/mokru/runtime/util/WinDel";
// Two flags, then for each of two text lines: string, two ints, string, two ints. The call in
// passSplashTextSettings has to pass its arguments in exactly this order.
constexpr char splashConfigDescriptor[] =
    "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V";

// A text shorter than the prefix compares as unequal, so callers need no length check before using
// substr with the prefix length.
template <typename S, typename C>
bool startsWith(const S& text, const C* prefix) {
    return text.compare(0, S(prefix).size(), prefix) == 0;
}

// This one letter selects the launcher class and the runtime module, and also whether
// createVmAndRunMain registers the helper natives.
bool isInstallerKind() { return launcher.launcherKind == 'i'; }
const char* runtimeModuleName() { return isInstallerKind() ? "com.ferrovane.runtime" : "com.mokru.runtime"; }
const char* launcherClassName() { return isInstallerKind() ? installerLauncherClass : mokruLauncherClass; }

// Unmappable characters become "?", as the VM is to see them.
std::string narrowOption(const std::wstring& text) {
    bool clean = false;
    return toNarrow(text, &clean);
}

// Removes a single semicolon, the one the path builders leave after their last entry:
// "a.jar;b.jar;" becomes "a.jar;b.jar".
std::string withoutTrailingSemicolon(std::string text) {
    if (!text.empty() && text.back() == ';') text.pop_back();
    return text;
}

// Declared early because reading is recursive: a line of a file can include another file, which is
// read by the same function.
void readOptionsFile(OptionAssembly& a, const std::wstring* baseFile, FILE* file);

void includeOptionsFile(OptionAssembly& a, const std::wstring* baseFile, const std::wstring& rawName) {
    std::wstring name = rawName;
    expandLauncherVariables(name, false);
    logInfo(L"after exp from %s %s", name.c_str(), rawName.c_str());
    // readOptionsFile counts itself in openFiles, so ten files can be open at once and an include
    // inside the tenth is refused. The refusal is only logged, and the assembly goes on without
    // that file.
    if (a.openFiles >= maxNestedOptionsFiles) {
        logError(L"vmoptions files nested deeper than %d, not reading %s", maxNestedOptionsFiles, name.c_str());
        return;
    }
    // The including file serves as the base for the name and is null for lines that come from
    // elsewhere. The path resolved here then becomes the base for includes inside the new file.
    std::wstring path = fullPathWide(resolvePathWide(name, false, baseFile), false, true);
    FILE* file = _wfopen(path.c_str(), L"rt");
    logInfo(L"adding vmoptions from (%p) <%s> (%s)", file, path.c_str(), name.c_str());
    // A file that can't be opened is skipped without failing the launch. An opened one is closed
    // by readOptionsFile.
    if (file) readOptionsFile(a, &path, file);
    logInfo(L"adding vmoptions 2");
    logInfo(L"adding vmoptions 3");
}

// The trailing space in each prefix keeps "-classpath " apart from "-classpath/p ", so the order
// of the tests is free. "-classpath/a x.jar" stores "x.jar" as the suffix and adds nothing to the
// options; a line that matches no prefix becomes one option unchanged.
void addOptionLine(OptionAssembly& a, const std::wstring* baseFile, const std::wstring& line) {
    if (startsWith(line, L"-include-options "))
        includeOptionsFile(a, baseFile, line.substr(17));
    else if (startsWith(line, L"-classpath "))
        a.overrides.replacement = narrowOption(line.substr(11));
    else if (startsWith(line, L"-classpath/p "))
        a.overrides.prefix = narrowOption(line.substr(13));
    else if (startsWith(line, L"-classpath/a "))
        a.overrides.suffix = narrowOption(line.substr(13));
    else
        a.options.push_back(narrowOption(line));
}

// Takes over the open file and closes it. Each line is one option and is not split, so spaces
// inside it survive without quotes, unlike in addParameterLine.
void readOptionsFile(OptionAssembly& a, const std::wstring* baseFile, FILE* file) {
    ++a.openFiles;
    std::vector<char> buf(optionsFileLineBytes);
    while (fgets(buf.data(), static_cast<int>(buf.size()), file)) {
        std::string line(buf.data());
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // Only spaces are trimmed, not tabs. In "  -Xmx1g  " the first character kept is at 2 and
        // the last at 7, so the length is 7 - 2 + 1 = 6.
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(' ') - first + 1);
        std::wstring wide = narrowToWide(line);
        expandLauncherVariables(wide, true);
        addOptionLine(a, baseFile, wide);
    }
    fclose(file);
    --a.openFiles;
}

void addOptionTokens(OptionAssembly& a, const ArgumentList& tokens) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::wstring token = tokens[i];
        // The file name arrives as a token of its own, while addOptionLine expects both in one
        // line, so the pair is joined and the second token consumed. As the last token,
        // "-include-options" has no name to join and passes through as a plain option.
        if (token == L"-include-options" && i + 1 < tokens.size()) token += L" " + tokens[++i];
        addOptionLine(a, nullptr, token);
    }
}

// A configured parameter line: expanded, split like a command line, added.
void addParameterLine(OptionAssembly& a, std::wstring line, const wchar_t* splitLog = nullptr) {
    // Expansion comes before splitting, so spaces and quotes in a variable's value take part in
    // the split and one variable can supply several options.
    expandLauncherVariables(line, true);
    ArgumentList tokens;
    splitCommandLine(line, tokens);
    if (splitLog) logInfo(splitLog);
    addOptionTokens(a, tokens);
}

// Accepts two forms: "*" followed by a wildcard pattern for the full version text, or "min-max"
// for the major version with both ends included. "8-11" matches major 11. A missing number reads
// as 0, so "-8" accepts everything from 0 to 8, while "11-" has a maximum of 0 and matches no real
// version.
bool versionConditionMatches(std::string condition, int major) {
    bool matches = false;
    if (!condition.empty() && condition[0] == '*') {
        matches = matchWildcard(condition.substr(1), getJvmVersion());
    } else {
        size_t dash = condition.find('-');
        if (dash == std::string::npos) {
            logError(L"expected dash");
        } else {
            int minimum = atoi(condition.substr(0, dash).c_str());
            int maximum = atoi(condition.c_str() + dash + 1);
            logInfo(L"checking min %d max %d with %d", minimum, maximum, major);
            matches = minimum <= major && major <= maximum;
            // Shortens the text for the log line below only; the match is already decided.
            condition.resize(dash);
        }
    }
    logInfo(L"checking version %S %d", condition.c_str(), matches ? 1 : 0);
    return matches;
}

void addVersionSpecificOptions(OptionAssembly& a) {
    int count = configInt(Key::versionSpecificCount);
    if (count > 0) logInfo(L"check %d version specific vm option lines for %S", count, getJvmVersion().c_str());
    // The conditions are tested against the version of the chosen runtime, so without one no line
    // can apply.
    if (!runtimeChosen()) return;
    int major = majorJavaVersion(getJvmVersion());
    for (int i = 0; i < count; ++i) {
        if (!versionConditionMatches(configCopy(Key::versionSpecificConditionBase + 2 * i, AppendedFormat::valueBufferUnits), major)) continue;
        std::wstring line = configWide(Key::versionSpecificLineBase + 2 * i, AppendedFormat::valueBufferUnits);
        logInfo(L"adding specific %s", line.c_str());
        addParameterLine(a, line);
        // The first matching condition wins; later lines are not looked at, even if their ranges
        // overlap.
        return;
    }
}

// The last formatasdefault token on the command line is handed to the VM. If it is exactly
// "=true", the language and country of the launcher are not set; with any other value they still
// follow it. mainArguments drops the same token so that the program doesn't see it.
void addLocaleOptions(OptionAssembly& a, const ArgumentList& commandLine) {
    const std::wstring* formatAsDefault = nullptr;
    for (const std::wstring& token : commandLine)
        if (startsWith(token, L"-Dsun.locale.formatasdefault=")) formatAsDefault = &token;
    if (formatAsDefault) addOptionLine(a, nullptr, *formatAsDefault);
    if (formatAsDefault && *formatAsDefault == L"-Dsun.locale.formatasdefault=true") return;
    std::string language = languageCodeOf(launcher.localeTag), country = countryCodeOf(launcher.localeTag);
    if (!language.empty()) addOptionLine(a, nullptr, formatText(L"-Duser.language=%S", language.c_str()));
    if (!country.empty()) addOptionLine(a, nullptr, formatText(L"-Duser.country=%S", country.c_str()));
}

void addConfiguredOptions(OptionAssembly& a, const ArgumentList& commandLine) {
    addParameterLine(a, configWide(Key::vmParameters, AppendedFormat::valueBufferUnits), L"adding options");
    addVersionSpecificOptions(a);
    addLocaleOptions(a, commandLine);
}

// For "app.exe" this tries "app.vmoptions" first and "app.exe.vmoptions" second. Four characters
// are cut without a look at the extension, hence the length test. The caller owns the returned
// file, which is null when neither opens.
FILE* openOptionsFileBeside(const std::wstring& executable) {
    if (executable.size() >= 4) {
        std::wstring name = executable.substr(0, executable.size() - 4) + L".vmoptions";
        FILE* file = _wfopen(name.c_str(), L"rt");
        logInfo(L"vmoptions2: exe %s file: %s, file: %p", executable.c_str(), name.c_str(), file);
        if (file) return file;
    }
    std::wstring name = executable + L".vmoptions";
    FILE* file = _wfopen(name.c_str(), L"rt");
    logInfo(L"vmoptions: opts2: %s, file: %p", name.c_str(), file);
    return file;
}

FILE* findDefaultOptionsFile() {
    if (FILE* file = openOptionsFileBeside(modulePathWide())) return file;
    std::vector<wchar_t> name(AppendedFormat::valueBufferUnits);
    DWORD n = GetModuleFileNameW(nullptr, name.data(), AppendedFormat::valueBufferUnits);
    // A return value equal to the buffer size means the path was cut off, so it is not used as a
    // name.
    return openOptionsFileBeside(std::wstring(name.data(), n < AppendedFormat::valueBufferUnits ? n : 0));
}

// Returns whether the directory exists, not whether it held an archive: an existing empty
// directory satisfies a required entry. Each archive is appended with a semicolon, in the order
// the file system lists them.
bool addArchivesOfDirectory(std::string& text, const std::string& directory, const std::string& extension) {
    if (!fileExists(directory)) return false;
    std::string pattern = directory + "\\*" + (extension[0] == '.' ? "" : ".") + extension;
    WIN32_FIND_DATAA entry;
    // FindHandle treats INVALID_HANDLE_VALUE as none, so a directory without a match skips the
    // loop. Search handles need FindClose, which is why this isn't a plain Handle.
    FindHandle find(FindFirstFileA(pattern.c_str(), &entry));
    if (find) {
        do {
            text += fullPath(directory + "\\" + entry.cFileName, true) + ";";
        } while (FindNextFileA(find.get(), &entry));
    }
    return true;
}

// Appends the value of an "E" entry; false when the variable is undefined or empty.
bool addEnvironmentEntry(OptionAssembly& a, std::string& text, const std::string& variable, bool required) {
    std::optional<std::string> value = environmentVariableNarrow(variable.c_str());
    if (!value) {
        // Only an undefined variable sets this failure. For one that is defined but empty the
        // function just returns false, and buildPathList reports a required entry as missing.
        if (required) a.failure = {false, Msg::variableUndefined, variable};
        return false;
    }
    if (value->empty()) return false;
    if (value->size() >= 2 && value->front() == '"' && value->back() == '"') *value = value->substr(1, value->size() - 2);
    text += *value;
    // Removing the quotes can leave nothing, and back() must not be called on an empty string, so
    // emptiness is tested first.
    if (value->empty() || value->back() != ';') text += ';';
    return true;
}

// False when a required entry is missing (the failure is in a).
bool buildPathList(OptionAssembly& a, int key, std::string& text) {
    std::string value = configCopy(key, AppendedFormat::valueBufferUnits);
    logInfo(L"entry %S", value.c_str());
    std::vector<std::string> entries = splitList(value);
    logInfo(L"entries %d", static_cast<int>(entries.size()));
    // An entry is a type letter, a flag that is "1" when the entry is required, and the path:
    // "A1lib\app.jar" is the required path "lib\app.jar" of type A. Shorter entries give an empty
    // path and count as optional.
    for (const std::string& entry : entries) {
        char type = entry[0];
        bool required = entry.size() > 1 && entry[1] == '1';
        std::string path = entry.size() > 2 ? entry.substr(2) : std::string();
        expandLauncherVariablesNarrow(path);
        bool found = false;
        if (type == 'A' || type == 'D') {
            std::string joined = resolvePathList(path, nullptr);
            found = fileExists(joined);
            // The path is added whether or not it exists, so an optional entry that is missing
            // still shows up in the list.
            text += joined + ";";
        } else if (type == 'E') {
            found = addEnvironmentEntry(a, text, path, required);
            // Leaves at once so that the message about the undefined variable isn't replaced by
            // the general one below.
            if (a.failure.message) return false;
        } else if (type == 'S') {
            std::string directory = resolvePath(path);
            // On the class path a directory entry stands for the jar and zip files in it. On the
            // module path the directory itself is added, since the VM looks for modules inside it.
            if (key == Key::classPath) {
                // Both searches run before their results are combined; written as one "||"
                // expression, a successful jar search would skip the zip files.
                bool jars = addArchivesOfDirectory(text, directory, "jar");
                bool zips = addArchivesOfDirectory(text, directory, "zip");
                found = jars || zips;
            } else {
                text += directory + ";";
                found = fileExists(directory);
            }
        }
        // An empty variable or an unknown type letter counts as a missing entry.
        if (required && !found) {
            a.failure = {false, Msg::pathEntryMissing, path};
            return false;
        }
    }
    return true;
}

// Builds the class path in the order prefix, archives of the extraction directory, archives of its
// "user" directory, replacement or configured entries, suffix. Returns false with a.failure set
// when a required entry is missing, in which case no path option has been added.
bool addPathOptions(OptionAssembly& a) {
    bool modular = configInt(Key::modularLaunch) != 0;
    std::string classPath = "-Djava.class.path=";
    std::string modulePath;
    logInfo(L"adding preconfigured modulepath");
    if (!buildPathList(a, Key::modulePath, modulePath)) return false;
    // The archives of the extraction directory move to the module path as soon as there is one or
    // the launch is modular. Those under "user" stay on the class path either way.
    std::string& archives = !modulePath.empty() || modular ? modulePath : classPath;
    const ClassPathOverrides& o = a.overrides;
    if (!o.prefix.empty()) classPath += o.prefix + ";";
    const std::string& extraction = launcher.extractionDirectory;
    addArchivesOfDirectory(archives, extraction, "jar");
    addArchivesOfDirectory(archives, extraction, "zip");
    addArchivesOfDirectory(classPath, extraction + "\\user", "jar");
    addArchivesOfDirectory(classPath, extraction + "\\user", "zip");
    // A replacement takes the place of the configured entries only, and their checks for required
    // files are skipped with them. Prefix, extracted archives and suffix still apply.
    if (!o.replacement.empty()) {
        classPath += o.replacement;
    } else {
        logInfo(L"adding preconfigured classpath");
        if (!buildPathList(a, Key::classPath, classPath)) return false;
    }
    if (!o.suffix.empty()) {
        // The text starts with the option name, so back() always has a character to read.
        if (classPath.back() != ';') classPath += ';';
        classPath += o.suffix;
    }
    a.options.push_back(withoutTrailingSemicolon(classPath));
    if (modulePath.empty()) return true;

    a.options.push_back(withoutTrailingSemicolon("--module-path=" + modulePath));
    std::string modules = "--add-modules=";
    // For the main class "com.app/com.app.Main" the last dot is cut first, giving
    // "--add-opens=com.app/com.app=" plus the runtime module, which opens the package of the class
    // to that module. Cutting at the slash then leaves the module "com.app" for --add-modules. The
    // first cut has to come before the second, as it needs the text after the slash.
    if (modular) {
        std::string mainClass = configCopy(Key::mainClass, AppendedFormat::valueBufferUnits);
        size_t slash = mainClass.find('/');
        if (slash != std::string::npos) {
            size_t dot = mainClass.rfind('.');
            // A dot before the slash belongs to the module name. A class without a package has
            // nothing to open.
            if (dot != std::string::npos && dot > slash) {
                mainClass.resize(dot);
                a.options.push_back("--add-opens=" + mainClass + "=" + runtimeModuleName());
            }
            mainClass.resize(slash);
        }
        modules += mainClass + ",";
    }
    a.options.push_back(modules + runtimeModuleName());
    return true;
}

// The runtime's own library expands "@file" options exactly as its java
// executable would.
struct ArgumentFileList {
    // The runtime library allocates this structure, so the fields must keep its binary layout. It
    // is only read here, never created.
    char** elements;
    size_t count;
};
using InitArgProcessingFn = void(JNICALL*)(jboolean hasJavaArgs, jboolean disableArgFile);
using PreprocessArgFn = ArgumentFileList*(JNICALL*)(const char* argument, jboolean expandSourceOption);
using MemFreeFn = void(JNICALL*)(void* memory);

// Each early return leaves the options as they were, with "@file" unexpanded. The library is
// loaded only if some option starts with "@".
void expandArgumentFiles(VmOptionList& options) {
    bool any = false;
    for (const std::string& option : options) any = any || startsWith(option, "@");
    if (!any) return;
    const std::wstring& binDirectory = runtimeBinDirectory();
    logInfo(L"@ argument found %d %s", static_cast<int>(options.size()), binDirectory.c_str());
    if (binDirectory.empty()) return;
    std::wstring path = binDirectory + L"\\jli.dll";
    HMODULE library = LoadLibraryW(path.c_str());  // stays loaded
    if (!library) {
        logInfo(L"did not find %s", path.c_str());
        return;
    }
    auto init = moduleFunction<InitArgProcessingFn>(library, "JLI_InitArgProcessing");
    auto preprocess = moduleFunction<PreprocessArgFn>(library, "JLI_PreprocessArg");
    auto memFree = moduleFunction<MemFreeFn>(library, "JLI_MemFree");
    if (!init || !preprocess || !memFree) {
        logInfo(L"did not find all list functions %p %p %p", init, preprocess, memFree);
        return;
    }
    // Has to run before the first preprocess call, which works on the state set up here. The
    // second argument leaves the expansion of argument files switched on.
    init(!options.empty(), JNI_FALSE);
    VmOptionList expanded;
    for (const std::string& option : options) {
        ArgumentFileList* list = preprocess(option.c_str(), JNI_TRUE);
        // A null list means there was nothing to expand, so the option is kept as it is.
        if (!list) {
            expanded.push_back(option);
            continue;
        }
        // The elements are copied into strings first, because the array and the list are then
        // given back with the library's own free function; they come from its heap, not from this
        // module's.
        for (size_t i = 0; i < list->count; ++i) expanded.push_back(list->elements[i]);
        memFree(list->elements);
        memFree(list);
    }
    options = std::move(expanded);
    // Inside an argument file a module option and its value can stand apart, so the new elements
    // need the same joining as the original list had.
    joinModuleOptions(options);
}

std::string systemProperty(const char* name, const std::string& value) { return std::string("-D") + name + "=" + value; }

VmOptionList fixedSystemProperties() {
    VmOptionList p;
    if (!launcher.instanceName.empty()) p.push_back(systemProperty("mokru.semaphoreName", launcher.instanceName));
    if (launcher.manualRuntime) p.push_back(systemProperty("mokru.manualJre", "true"));
    if (isInstallerKind()) p.push_back(systemProperty("mokru.isFerrovane", "true"));
    p.push_back(systemProperty("mokru.moduleName", modulePathNarrow()));
    p.push_back(systemProperty("sun.java.command", modulePathNarrow()));
    p.push_back(systemProperty("mokru.tempDir", launcher.extractionDirectory));
    // Files left from before a language restart don't have to be extracted again, which is passed
    // on as position -1. After an incomplete restart the real position is used.
    bool reusedFiles = launcher.languageRestart && !launcher.restartIncomplete;
    int position = reusedFiles ? -1 : static_cast<int>(launcher.unextractedPosition);
    p.push_back(systemProperty("mokru.unextractedPosition", std::to_string(position)));
    // The value had to fit a 12,000-byte option; a longer PATH is left out.
    // PATH is read wide: an entry outside the code page goes in its short form.
    constexpr size_t room = 12000 - sizeof "-Djava.library.path=" + 1;
    // The name with "=" is 20 characters and sizeof counts 21, so room is 12000 - 21 + 1 = 11980.
    // The longest PATH accepted is 11,979 bytes, which makes an option of 11,999 bytes plus its
    // terminator.
    std::string path = narrowPathList(environmentValue(L"PATH"));
    // For a PATH that is too long the option is still added, with an empty value.
    p.push_back("-Djava.library.path=" + (path.size() < room ? path : std::string()));
    if (!getenv("MANPATH")) p.push_back(systemProperty("mokru.consoleCodepage", "cp" + std::to_string(GetConsoleOutputCP())));
    return p;
}

// The last -Xss with a positive size wins, and unreadable ones are passed over: "-Xss512k" gives
// 524288. Zero means that CreateThread uses the default size of the executable.
DWORD threadStackSize(const VmOptionList& options) {
    DWORD size = 0;
    for (const std::string& option : options) {
        if (!startsWith(option, "-Xss")) continue;
        long long parsed = parseMemorySize(option.substr(4));
        if (parsed > 0) size = static_cast<DWORD>(parsed & 0xFFFFFFFF);
    }
    // Windows reserves address space in units of 64 KB, so smaller sizes are raised to that.
    if (size >= 1 && size <= 65535) size = 65536;
    return size;
}

// toString runs with the exception cleared (no JNI call may run while one
// is pending); it is thrown again for the description.
bool reportPendingException(JNIEnv* env, bool describe) {
    // Returns true when nothing was pending, the opposite sense of threw. The reference keeps the
    // exception object usable after ExceptionClear, for toString and for throwing it again.
    LocalRef<jthrowable> exception(env, env->ExceptionOccurred());
    if (!exception) return true;
    logError(L"an exception occurred");
    env->ExceptionClear();
    std::wstring text;
    LocalRef<jclass> cls(env, env->GetObjectClass(exception.get()));
    jmethodID toString = env->GetMethodID(cls.get(), "toString", "()Ljava/lang/String;");
    if (toString) {
        LocalRef<jstring> value(env, static_cast<jstring>(env->CallObjectMethod(exception.get(), toString)));
        if (std::unique_ptr<wchar_t[]> wide = javaStringToWide(env, value.get())) text = wide.get();
    }
    // The lookup of toString or the call itself may have thrown in turn; that exception is dropped
    // so that the original can be thrown cleanly below.
    env->ExceptionClear();
    logError(L"%s", text.c_str());
    if (describe) {
        env->Throw(exception.get());
        env->ExceptionDescribe();
    }
    env->ExceptionClear();
    return false;
}

// A failed lookup leaves the VM's exception pending; later JNI calls must
// not run with it.
void clearPendingException(JNIEnv* env) { reportPendingException(env, false); }

// True (after logging the error and clearing the VM's exception) when a
// lookup found nothing.
bool missing(JNIEnv* env, const void* found, const std::wstring& error) {
    if (found) return false;
    logError(L"%s", error.c_str());
    clearPendingException(env);
    return true;
}

// After a Java call of the start-up: an exception it threw is reported once
// and cleared, so no later JNI call runs with it pending and main does not
// inherit it. True when there was one.
bool threw(JNIEnv* env, const wchar_t* call) {
    if (!env->ExceptionCheck()) return false;
    logError(L"%s threw", call);
    reportPendingException(env, false);
    return true;
}

// Configuration texts are widened byte by byte; the VM expects UTF-8.
std::string configUtf8(int key) { return wideToUtf8(configWide(key, 2000)); }

// A missing class or method is logged and the launch goes on without the splash texts.
void passSplashTextSettings(JNIEnv* env) {
    LocalRef<jclass> cls(env, env->FindClass(mokruLauncherClass));
    if (missing(env, cls.get(), L"could not find main class for splash properties")) return;
    jmethodID method = env->GetStaticMethodID(cls.get(), "initAwtSplashConfig", splashConfigDescriptor);
    if (missing(env, method, L"could not find method for splash properties")) return;
    LocalRef<jstring> text1(env, env->NewStringUTF(configUtf8(Key::splashLine1Base + 2).c_str()));
    LocalRef<jstring> color1(env, env->NewStringUTF(configUtf8(Key::splashLine1Base + 5).c_str()));
    LocalRef<jstring> text2(env, env->NewStringUTF(configUtf8(Key::splashLine2Base + 2).c_str()));
    LocalRef<jstring> color2(env, env->NewStringUTF(configUtf8(Key::splashLine2Base + 5).c_str()));
    // The call below is variadic, so the compiler converts nothing to the types of the descriptor;
    // the cast makes every number a jint.
    auto setting = [](int key) { return static_cast<jint>(configInt(key)); };
    env->CallStaticVoidMethod(cls.get(), method, JNI_TRUE, configInt(Key::splashTextSecondFlag) != 0 ? JNI_TRUE : JNI_FALSE,
                              text1.get(), setting(Key::splashLine1Base), setting(Key::splashLine1Base + 1), color1.get(),
                              setting(Key::splashLine1Base + 4), setting(Key::splashLine1Base + 6), text2.get(),
                              setting(Key::splashLine2Base), setting(Key::splashLine2Base + 1), color2.get(),
                              setting(Key::splashLine2Base + 4), setting(Key::splashLine2Base + 6));
    threw(env, L"initAwtSplashConfig");
}

// True only when the Java method was found and returned normally; registerHelperNatives goes no
// further otherwise.
bool initFromLauncher(JNIEnv* env, bool nativesAvailable) {
    LocalRef<jclass> cls(env, env->FindClass(commonClass));
    if (missing(env, cls.get(), formatText(L"did not find %S", commonClass))) return false;
    jmethodID method = env->GetStaticMethodID(cls.get(), "initFromLauncher", "(Z)V");
    if (missing(env, method, L"did not find initMethod")) return false;
    env->CallStaticVoidMethod(cls.get(), method, nativesAvailable ? JNI_TRUE : JNI_FALSE);
    return !threw(env, L"initFromLauncher");
}

// The entry point is looked up in the running executable itself. The Java side is told first that
// natives are available; if registering them then fails, the same method is called again with
// false to take that back. The pending exception is cleared in between, as the second call must
// not run with it.
void registerHelperNatives(JNIEnv* env) {
    logInfo(L"load helper dll");
    HMODULE self = GetModuleHandleW(nullptr);
    logInfo(L"helper dll (in-module) %p", self);
    auto registerAll = moduleFunction<RegisterNativesEntry>(self, "registerNatives");
    if (!registerAll) {
        logError(L"did not find register natives in helper dll");
        return;
    }
    if (!initFromLauncher(env, true)) return;
    if (!registerAll(env, self, logError)) {
        logError(L"registering helper dll failed");
        clearPendingException(env);
        initFromLauncher(env, false);
    }
}

void setExternalExecutable(JNIEnv* env) {
    LocalRef<jclass> cls(env, env->FindClass(winDelClass));
    if (missing(env, cls.get(), L"did not find WinDel class")) return;
    jfieldID field = env->GetStaticFieldID(cls.get(), "externalExecutable", "Ljava/lang/String;");
    if (missing(env, field, L"did not find WinDel field")) return;
    std::vector<wchar_t> name(AppendedFormat::valueBufferUnits);
    DWORD n = GetModuleFileNameW(nullptr, name.data(), AppendedFormat::valueBufferUnits);
    // A result as large as the buffer means the path was cut short, and no path is stored rather
    // than a wrong one.
    if (n == 0 || n >= AppendedFormat::valueBufferUnits) {
        logError(L"could not get module name for WinDel");
        return;
    }
    LocalRef<jstring> path = newJavaString(env, std::wstring(name.data(), n));
    if (missing(env, path.get(), L"could not create string for WinDel")) return;
    env->SetStaticObjectField(cls.get(), field, path.get());
    threw(env, L"setting WinDel.externalExecutable");
}

// fixedSystemProperties already passed this property, but narrowed to the code page. Setting it
// again from the wide path keeps characters the code page lacks, and has to happen before main
// reads it.
void setModuleNameProperty(JNIEnv* env) {
    LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    if (missing(env, system.get(), L"could not get system class")) return;
    jmethodID setProperty =
        env->GetStaticMethodID(system.get(), "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    if (missing(env, setProperty, L"could not get method for module name init")) return;
    const std::wstring& path = modulePathWide();
    // The second string only when the first was made: no JNI call with its exception pending.
    LocalRef<jstring> name = newJavaString(env, L"mokru.moduleName");
    // A null name gives a null value, so the single check below covers both strings.
    LocalRef<jstring> value = name ? newJavaString(env, path) : LocalRef<jstring>(env, nullptr);
    if (missing(env, value.get(), L"could not create string for init module name")) return;
    logInfo(L"setting mokru.moduleName to %s", path.c_str());
    LocalRef<jobject> previous(env, env->CallStaticObjectMethod(system.get(), setProperty, name.get(), value.get()));
    threw(env, L"System.setProperty");
}

// "$..." names a stream, anything else a file beside the executable.
std::wstring outputArgument(int enabledKey, int fileKey) {
    // The argument is passed as an empty string when redirection is off, so the arguments after it
    // keep their positions.
    if (configInt(enabledKey) == 0) return L"";
    std::wstring file = configWide(fileKey, AppendedFormat::valueBufferUnits);
    expandLauncherVariables(file, false);
    return !file.empty() && file[0] == L'$' ? file : fullPathWide(file, false, true);
}

void addLauncherArguments(ArgumentList& list) {
    // These five arguments have fixed positions: a flag from launcherType, the main class, the
    // stderr target, the stdout target and a second flag. Changing their number or order needs the
    // matching change in the Java launcher class.
    list.push_back(configInt(Key::launcherType) == 1 ? L"true" : L"false");
    // A leading slash marks a modular launch, as in "/com.app/com.app.Main"; a plain class name
    // goes without one.
    list.push_back((configInt(Key::modularLaunch) != 0 ? L"/" : L"") + configWide(Key::mainClass, AppendedFormat::valueBufferUnits));
    list.push_back(outputArgument(Key::redirectStderr, Key::stderrFile));
    list.push_back(outputArgument(Key::redirectStdout, Key::stdoutFile));
    list.push_back(configInt(Key::fifthLauncherArgument) != 0 ? L"true" : L"false");
}

// The order is the five launcher arguments, the first command-line token, the configured
// application arguments, then the user's own. With -J options enabled, "app.exe -J-Xmx1g file.txt"
// passes on "app.exe" and "file.txt" with the configured arguments between them.
ArgumentList mainArguments(const ArgumentList& commandLine) {
    ArgumentList list;
    addLauncherArguments(list);
    if (!commandLine.empty()) list.push_back(commandLine[0]);
    std::wstring applicationLine = configWide(Key::applicationArguments, 2000);
    expandLauncherVariables(applicationLine, false);
    splitCommandLine(applicationLine, list);
    bool javaOptions = configInt(Key::javaOptionArguments) != 0;
    for (size_t i = 1; i < commandLine.size(); ++i) {
        const std::wstring& token = commandLine[i];
        // These tokens have already gone into the VM options. Without the javaOptionArguments
        // setting a "-J" token means nothing here and reaches the program.
        if (startsWith(token, L"-Dsun.locale.formatasdefault=") || (javaOptions && startsWith(token, L"-J"))) continue;
        list.push_back(token);
    }
    return list;
}

// Stops where it fails: what JNI could not create leaves nothing to go on with.
[[noreturn]] void internalAssertion(const char* what) {
    logError(L"assertion failed: %S", what);
    fatalText(formatText(L"Assertion failed: %S, file src/c/windows/JavaVMLauncher", what));
}

// False when main could not be called; record.outcome says why when the class or method is missing.
bool invokeMain(JNIEnv* env, LaunchRecord& record) {
    const ArgumentList& commandLine = record.arguments;
    std::string className = launcherClassName();
    for (char& c : className)
        if (c == '.') c = '/';
    logInfo(L"main class: %S", className.c_str());
    jclass cls = env->FindClass(className.c_str());
    if (!cls) {
        logError(L"could not find main class");
        record.outcome.message = Msg::mainClassNotLoaded;
        return false;
    }
    jmethodID main = env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V");
    if (!main) {
        logError(L"could not find main method");
        record.outcome.message = Msg::mainMethodMissing;
        return false;
    }
    ArgumentList params = mainArguments(commandLine);
    logInfo(L"param count: %d", static_cast<int>(params.size()));
    LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    // Null covers both a class that wasn't found and an array that couldn't be allocated; the
    // assertion below ends the launch for either.
    jobjectArray array = stringClass ? env->NewObjectArray(static_cast<jsize>(params.size()), stringClass.get(), nullptr) : nullptr;
    if (!array) internalAssertion("paramArray");
    for (size_t i = 0; i < params.size(); ++i) {
        logInfo(L"param %d: %s", static_cast<int>(i), params[i].c_str());
        LocalRef<jstring> param = newJavaString(env, params[i]);
        if (!param) internalAssertion("jstr");
        // The array holds its own reference to the string, so the local one can go at the end of
        // each round instead of piling up with the number of arguments.
        env->SetObjectArrayElement(array, static_cast<jsize>(i), param.get());
        threw(env, L"storing a main argument");
    }
    logInfo(L"calling main");
    env->CallStaticVoidMethod(cls, main, array);
    logInfo(L"main returned");
    // An exception that leaves main is printed with its stack trace and also gives false.
    // outcome.message stays unset then, which is how the caller tells it from a missing class or
    // method.
    return reportPendingException(env, true);
}

using CreateJavaVmFn = jint(JNICALL*)(JavaVM**, void**, void*);

// The env pointer is valid only on the thread that created the VM, so creation, all preparation,
// main and DestroyJavaVM stay together in this function.
bool createVmAndRunMain(LaunchRecord& record) {
    logInfo(L"Creating JVM");
    auto create = functionOfType<CreateJavaVmFn>(getCreateJavaVmEntry());
    JavaVM* javaVm = nullptr;
    JNIEnv* env = nullptr;
    if (!create || create(&javaVm, reinterpret_cast<void**>(&env), &record.vmOptions.initArgs) != JNI_OK) {
        logError(L"could not initialize JVM");
        return false;
    }
    logInfo(L"JVM created");
    if (record.showSplash) showSplash(record.splashArgument);
    // The preparation steps from here to invokeMain log their own failures and return nothing, so
    // none of them stops the launch.
    if (configInt(Key::splashTextSettings) != 0) passSplashTextSettings(env);
    if (isInstallerKind()) registerHelperNatives(env);
    setExternalExecutable(env);
    setModuleNameProperty(env);
    if (!invokeMain(env, record)) {
        if (!record.outcome.message) logError(L"could not call main");
        return false;
    }
    // DestroyJavaVM waits for the last non-daemon thread to end. Without it this function returns
    // as soon as main does, even if other Java threads are still running.
    if (record.destroyAfterMain) {
        logInfo(L"dest JVM");
        javaVm->DestroyJavaVM();
    }
    logInfo(L"launch done");
    return true;
}

// The exit code is 1 for success and 0 for failure, the reverse of a process exit code;
// launchJavaProgram relies on that.
DWORD WINAPI vmThread(void* record) { return createVmAndRunMain(*static_cast<LaunchRecord*>(record)) ? 1 : 0; }

}  // namespace

// The pattern has to cover the whole text: "?" stands for exactly one character and "*" for any
// run, including none. An empty pattern matches only an empty text.
bool matchWildcard(const std::string& pattern, const std::string& text) {
    // Iterative match with one backtrack point: the last "*" seen.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        // A "*" in the pattern is kept out of the literal comparison, so it works as a wildcard
        // even where the text itself has a "*".
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            // Lets the last "*" take one more character and tries again from there. For "a*c" and
            // "abcc" the star first takes nothing, then "b", then "bc", after which the final "c"
            // matches the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Returns the size in bytes, or -1 for text that isn't digits with at most one unit letter. "512k"
// has three digits and a shift of 10, giving 524288; a plain "512" stays 512.
long long parseMemorySize(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    long long number = strtoll(start, &end, 10);
    if (end == start) return -1;
    // Digits are counted from the first character, while strtoll also accepts signs and leading
    // blanks. "-5" therefore counts no digits, leaves two characters over and is rejected.
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (text.size() - digits > 1) return -1;
    if (text.size() == digits) return number;
    int shift = 0;
    switch (text[digits]) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    case 't': case 'T': shift = 40; break;
    default: return -1;
    }
    // Unsigned, so an oversized value wraps instead of overflowing.
    return static_cast<long long>(static_cast<unsigned long long>(number) << shift);
}

// Versions up to Java 8 start with 1 and carry the major number second: the components 1, 8, 0
// give 8, while 11, 0, 2 give 11. An empty list gives -1.
int majorJavaVersion(const std::string& version) {
    VersionComponents components = splitVersion(version);
    if (components.empty()) return -1;
    return components[0] == 1 && components.size() > 1 ? components[1] : components[0];
}

// Compares whole names, so "--add-opens" counts but "--add-opens=..." does not: that form already
// holds its value and must not take the next option as well.
bool isModuleOption(const std::string& option) {
    static const char* const names[] = {"--upgrade-module-path", "--add-modules", "--limit-modules", "--add-exports",
                                        "--add-opens",           "--add-reads",   "--patch-module"};
    for (const char* name : names)
        if (option == name) return true;
    return false;
}

// The java executable accepts a module option and its value as two arguments, but a VM created
// through JNI needs them in one: "--add-modules" and "java.sql" become "--add-modules=java.sql". A
// name at the very end has no value to join and stays as it is.
void joinModuleOptions(VmOptionList& options) {
    for (size_t i = 0; i + 1 < options.size(); ++i) {
        if (!isModuleOption(options[i])) continue;
        options[i] += "=" + options[i + 1];
        options.erase(options.begin() + static_cast<long>(i) + 1);
    }
}

// Sources are added in the order fixed properties, configured lines, options file, -J tokens and
// paths. The order matters because a later -classpath line replaces an earlier one and
// threadStackSize takes the last -Xss.
LaunchOutcome assembleVmOptions(VmOptions& out, const VmOptionList& fixedOptions, const ArgumentList& commandLine) {
    OptionAssembly a;
    a.options = fixedOptions;
    addConfiguredOptions(a, commandLine);
    if (configInt(Key::readVmOptionsFile) != 0) {
        FILE* file = findDefaultOptionsFile();
        logInfo(L"default vmoptions file: %p", file);
        if (file) readOptionsFile(a, nullptr, file);
    }
    if (configInt(Key::javaOptionArguments) != 0)
        for (const std::wstring& token : commandLine)
            if (startsWith(token, L"-J")) addOptionLine(a, nullptr, token.substr(2));
    // Comes after every source that can contain a -classpath line, as the overrides are used up
    // here.
    if (!addPathOptions(a)) return a.failure;
    joinModuleOptions(a.options);
    expandArgumentFiles(a.options);

    // The strings take their final place before any pointer to them is taken. Adding, removing or
    // changing one afterwards would leave the VM with dangling pointers.
    out.strings = std::move(a.options);
    logInfo(L"vmoption count %d", static_cast<int>(out.strings.size()));
    out.options.clear();
    for (size_t i = 0; i < out.strings.size(); ++i) {
        logInfo(L"vmoption %d: %S", static_cast<int>(i), out.strings[i].c_str());
        out.options.push_back(JavaVMOption{&out.strings[i][0], nullptr});
    }
    out.initArgs.version = JNI_VERSION_1_2;
    out.initArgs.nOptions = static_cast<jint>(out.options.size());
    out.initArgs.options = out.options.data();
    // Lets the VM skip -X options it doesn't know instead of refusing to start.
    out.initArgs.ignoreUnrecognized = JNI_TRUE;
    // Here the flag only means that the options are complete; whether the program ran is decided
    // later in launchJavaProgram.
    return {true, 0, {}};
}

// Blocks until createVmAndRunMain has finished. When a required path entry is missing it returns
// that failure before any VM is created.
LaunchOutcome launchJavaProgram(const ArgumentList& arguments, bool destroyAfterMain, bool showSplash, int splashArgument) {
    logInfo(L"launching program");
    auto* record = new LaunchRecord{arguments, {}, destroyAfterMain, showSplash, splashArgument, {}};
    LaunchOutcome assembled = assembleVmOptions(record->vmOptions, fixedSystemProperties(), record->arguments);
    if (!assembled.started) return assembled;
    DWORD stackSize = threadStackSize(record->vmOptions.strings);
    logInfo(L"used stack size %d", static_cast<int>(stackSize));
    // The stack of a running thread can't be resized, so a new thread is what makes -Xss count for
    // main. The flag makes the size a reservation; without it the size would be the amount
    // committed at the start.
    Handle thread(CreateThread(nullptr, stackSize, vmThread, record, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        // If no thread can be created, the program still runs on the calling thread, with whatever
        // stack that one has.
        record->outcome.started = createVmAndRunMain(*record);
    } else {
        // The exit code has to be read after the thread has ended: for a running thread it is
        // STILL_ACTIVE, which is not zero and would pass as success.
        WaitForSingleObject(thread.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeThread(thread.get(), &code);
        record->outcome.started = code != 0;
    }
    return record->outcome;
}
