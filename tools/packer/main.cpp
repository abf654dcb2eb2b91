// ferrovane-pack: builds installers from the launcher and a manifest, and
// inspects the data appended to them.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FileIo.h"
#include "Inspector.h"
#include "InstallerWriter.h"
#include "LauncherWidth.h"
#include "TemporaryFiles.h"

namespace fs = std::filesystem;

namespace {

// The help texts spell out these numbers, so change both together. Code 3 of the help has no
// constant here: runInspect passes on whatever inspectInstaller returns.
constexpr int exitBadInput = 1;
constexpr int exitUsage = 2;

// Shared by mainHelp and the usage error message in main, so a new option needs to be added here
// as well as in the help of its command.
const char* const usageText =
    "usage:\n"
    "  ferrovane-pack build [--launcher LAUNCHER.exe] --manifest MANIFEST.json --output OUT.exe [--quiet]\n"
    "  ferrovane-pack inspect INSTALLER [--json]\n"
    "  ferrovane-pack [COMMAND] --help\n"
    "  ferrovane-pack --version\n";

// The directory of this executable; empty when the system does not say.
fs::path ownDirectory() {
    // The link names the real executable, so the launchers are found even when the tool is started
    // through a symbolic link or from PATH. Where /proc is missing, the error leads to an empty
    // path instead of an exception.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// Installed, both launchers lie in share/ferrovane beside bin; in the build
// tree the packer is build/host/ferrovane-pack, launcher.exe is in
// build/src/c/windows and launcher64.exe in the 64-bit sub-build's
// build/x64/src/c/windows.
std::vector<fs::path> launcherCandidates(int width) {
    const fs::path here = ownDirectory();
    // An empty directory would turn the candidates into paths relative to the working directory,
    // which could pick up an unrelated file.
    if (here.empty()) return {};
    const char* name = launcherFileName(width);
    const fs::path buildTree = width == 64 ? here / ".." / "x64" : here / "..";
    // Order matters: defaultLauncher takes the first that exists, so the installed launcher wins
    // over the build tree's.
    return {here / ".." / "share" / "ferrovane" / name, buildTree / "src" / "c" / "windows" / name};
}

std::string defaultLauncher(int width) {
    std::error_code error;
    // The error code keeps is_regular_file from throwing; a candidate that is missing or cannot be
    // examined is passed over. Normalizing is textual: /opt/bin/../share becomes /opt/share. An
    // empty result means none was found.
    for (const fs::path& candidate : launcherCandidates(width))
        if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
    return {};
}

// The launcher of the manifest's width when --launcher is left out.
std::string requiredDefaultLauncher(int width) {
    // Unlike defaultLauncher, which reports a miss as an empty string, this throws UsageError, so
    // a build without a launcher ends with the usage text and exit code 2 when the exception
    // reaches main. The message lists each path tried, or "none" when the tool's own directory is
    // unknown.
    std::string found = defaultLauncher(width);
    if (!found.empty()) return found;
    std::string looked;
    for (const fs::path& candidate : launcherCandidates(width)) looked += " " + candidate.lexically_normal().string();
    const std::string bits = std::to_string(width);
    throw UsageError("build needs --launcher: the manifest's \"width\" is " + bits + " (32 when not given), and no " +
                     bits + "-bit launcher " + launcherFileName(width) + " was found beside this tool (looked for" +
                     (looked.empty() ? std::string(" none") : looked) + "); give it with --launcher FILE");
}

// Where the manifest is described: the installed documentation, else the source tree's.
std::string documentPath(const char* name) {
    const fs::path here = ownDirectory();
    std::error_code error;
    for (const fs::path& candidate : {here / ".." / "share" / "doc" / "ferrovane" / name,
                                      here / ".." / ".." / "docs" / name})
        if (!here.empty() && fs::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
    // Not a path that was checked but wording that still reads well inside the help sentences.
    return std::string("docs/") + name + " of the source tree";
}

// Assembled at run time because it shows the launchers and documents found on this machine. It
// asks defaultLauncher, not requiredDefaultLauncher, so the help still prints when a launcher is
// missing.
std::string buildHelp() {
    const auto here = [](int width) {
        const std::string launcher = defaultLauncher(width);
        return launcher.empty() ? std::string("none found") : launcher;
    };
    return std::string(
               "usage: ferrovane-pack build [--launcher LAUNCHER.exe] --manifest MANIFEST.json --output OUT.exe "
               "[--quiet]\n\n"
               "Writes an installer: the launcher's program image (with the manifest's icon, version block and\n"
               "splash images in its resources), followed by the manifest's configuration keys, messages,\n"
               "language sets and files (and a Java runtime packed as jre.tar.gz). Everything is checked before\n"
               "anything is written.\n\n"
               "options:\n"
               "  --launcher FILE  the launcher executable of ferrovane-launcher for the manifest's \"width\":\n"
               "                   launcher.exe (32-bit) or launcher64.exe (64-bit); default: the one\n"
               "                   beside this tool (installed: ../share/ferrovane/, in the build tree:\n"
               "                   ../src/c/windows/launcher.exe and ../x64/src/c/windows/launcher64.exe),\n"
               "                   here 32-bit ") +
           here(32) + ",\n                   64-bit " + here(64) +
           "\n"
           "  --manifest FILE  the JSON manifest naming keys, messages, files, runtime and resources;\n"
           "                   described in " +
           documentPath("format.md") + " (\"Manifest\"),\n"
           "                   JSON Schema " + documentPath("manifest.schema.json") + "\n"
           "  --output FILE    the installer to write; written under a temporary name beside it and renamed\n"
           "                   over FILE only when complete (an existing FILE stays when the build fails)\n"
           "  --quiet          print nothing but errors (no summary line, no progress lines)\n"
           "  -h, --help       print this help\n"
           "An option's value is the next argument or follows \"=\" (--output=setup.exe).\n\n"
           "exit codes:\n"
           "  0  the installer was written\n"
           "  1  bad input (manifest, launcher, source or resource file); the message names the file,\n"
           "     the key or entry, and the rule it breaks\n"
           "  2  wrong command line\n";
}

// A plain constant, since nothing in it depends on the machine.
const char* const inspectHelp =
    "usage: ferrovane-pack inspect INSTALLER [--json]\n\n"
    "Reads an installer (or a launcher) and lists its resources, signature, header and checksum,\n"
    "configuration keys, messages, language sets and embedded files, checking every count, length\n"
    "and offset against the file.\n\n"
    "options:\n"
    "  --json      print one JSON object instead of text (its fields: \"The packer\" in format.md)\n"
    "  -h, --help  print this help\n\n"
    "exit codes:\n"
    "  0  the installer is intact\n"
    "  1  it cannot be opened (or is a directory)\n"
    "  2  wrong command line\n"
    "  3  it is damaged or no PE image: each problem and its offset on stderr and in the report\n";

std::string mainHelp() {
    // FVN_VERSION must be a macro that expands to a string literal, because it is joined to its
    // neighbours by literal concatenation.
    return std::string("ferrovane-pack " FVN_VERSION
                       ": builds Windows installers for Java applications from the ferrovane launcher\n"
                       "and a JSON manifest, and inspects them.\n\n") +
           usageText +
           "\ncommands:\n"
           "  build    write an installer from a launcher and a manifest\n"
           "  inspect  list and check what an installer carries\n"
           "\"ferrovane-pack COMMAND --help\" lists a command's options and exit codes. The manifest is\n"
           "described in " +
           documentPath("format.md") + ".\n\n"
           "exit codes: 0 success, 1 bad input, 2 wrong command line, 3 (inspect) a damaged installer\n";
}

// The result of parseArguments. Options are keyed by their full name with the dashes, such as
// "--output", and an option that was not given has no entry. Positional arguments keep their
// order.
struct ParsedArguments {
    std::map<std::string, std::string> values;  // options taking a value
    std::map<std::string, bool> flags;
    std::vector<std::string> positional;
};

// Exact comparison, so abbreviations are not accepted: "--out" is an unknown option.
bool listed(const std::vector<std::string>& list, const std::string& a) {
    for (const std::string& s : list)
        if (s == a) return true;
    return false;
}

// Options are those listed; a value option takes the next argument, or what
// follows "=" in the same one.
ParsedArguments parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flagOptions) {
    ParsedArguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only arguments starting with "--" are split, and at the first "=": "--output=a=b.exe"
        // gives the value "a=b.exe". Without a "=" equals is npos, and the substr below takes the
        // whole argument as the name.
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, equals);
        if (listed(valueOptions, name)) {
            std::string value;
            if (equals != std::string::npos) {
                value = a.substr(equals + 1);
            } else {
                if (i + 1 == args.size()) throw UsageError(a + " needs a value");
                // The next argument is taken whatever it looks like, so "--output --quiet" makes
                // "--quiet" the output name. Advancing i keeps it from being parsed again.
                value = args[++i];
            }
            // emplace leaves an existing entry alone and reports it, so a repeated value option is
            // an error even with the same value. A repeated flag is accepted.
            if (!parsed.values.emplace(name, value).second) throw UsageError(name + " given twice");
        } else if (listed(flagOptions, name)) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            parsed.flags[name] = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + name);
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

bool asksForHelp(const std::vector<std::string>& args) { return listed(args, "--help") || listed(args, "-h"); }

int runBuild(const std::vector<std::string>& args) {
    // Tested before parsing, so help is printed even when the rest of the command line is wrong,
    // and also when "--help" stands where a value was expected.
    if (asksForHelp(args)) {
        std::fputs(buildHelp().c_str(), stdout);
        return 0;
    }
    ParsedArguments parsed = parseArguments(args, {"--launcher", "--manifest", "--output"}, {"--quiet"});
    if (!parsed.positional.empty()) throw UsageError("unexpected argument " + parsed.positional.front());
    BuildOptions options;
    // Pairs each option with the field it fills. A value that is present but empty ("--output=")
    // is refused here, while an option left out leaves its field untouched, to be judged below.
    for (auto [name, target] : {std::pair{"--launcher", &options.launcher}, std::pair{"--manifest", &options.manifest},
                                std::pair{"--output", &options.output}}) {
        const auto it = parsed.values.find(name);
        if (it != parsed.values.end() && it->second.empty()) throw UsageError(std::string(name) + " needs a value");
        if (it != parsed.values.end()) *target = it->second;
    }
    // Passed as a function, not called here, because the width it needs comes from the manifest,
    // which has not been read yet.
    options.defaultLauncher = requiredDefaultLauncher;
    // --launcher is not required, as the default above can stand in for it.
    for (const char* name : {"--manifest", "--output"})
        if (!parsed.values.count(name)) throw UsageError(std::string("build needs ") + name);
    // operator[] adds a false entry when the flag was not given, which is why parsed is not const.
    options.quiet = parsed.flags["--quiet"];
    buildInstaller(options);
    return 0;
}

int runInspect(const std::vector<std::string>& args) {
    if (asksForHelp(args)) {
        std::fputs(inspectHelp, stdout);
        return 0;
    }
    ParsedArguments parsed = parseArguments(args, {}, {"--json"});
    if (parsed.positional.size() != 1) throw UsageError("inspect needs exactly one installer");
    // The inspection's result becomes the exit code unchanged.
    return inspectInstaller(parsed.positional.front(), parsed.flags["--json"]);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any command runs, since a temporary file created earlier would stay
    // behind if a signal ended the tool.
    removeTemporaryFilesOnSignals();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Only the first argument selects the command. Without arguments it is the empty string, which
    // matches no command and ends as "no command given" below.
    const std::string command = args.empty() ? "" : args.front();
    if (command == "--help" || command == "-h") {
        std::fputs(mainHelp().c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::puts("ferrovane-pack " FVN_VERSION);
        return 0;
    }
    // The arguments after the command; with none at all the offset must be 0, because begin() + 1
    // would lie past the end.
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    try {
        if (command == "build") return runBuild(rest);
        if (command == "inspect") return runInspect(rest);
        throw UsageError(command.empty() ? "no command given" : "unknown command " + command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ferrovane-pack: %s\n%s(\"ferrovane-pack --help\" explains them)\n", e.what(), usageText);
        return exitUsage;
    } catch (const InputError& e) {
        std::fprintf(stderr, "ferrovane-pack: error: %s\n", e.what());
        return exitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ferrovane-pack: error: %s\n", e.what());
        return exitBadInput;
    }
}
