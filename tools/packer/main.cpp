// ferrovane-pack: builds installers from the launcher and a manifest, and
// inspects the data appended to them.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FileIo.h"
#include "Inspector.h"
#include "InstallerWriter.h"
#include "TemporaryFiles.h"

namespace {

constexpr int exitBadInput = 1;
constexpr int exitUsage = 2;

const char* const usageText =
    "usage:\n"
    "  ferrovane-pack build --launcher LAUNCHER.exe --manifest MANIFEST.json --output OUT.exe [--quiet]\n"
    "  ferrovane-pack inspect INSTALLER [--json]\n"
    "  ferrovane-pack --help\n";

struct ParsedArguments {
    std::map<std::string, std::string> values;  // options taking a value
    std::map<std::string, bool> flags;
    std::vector<std::string> positional;
};

// Options are those listed; a value option takes the next argument.
ParsedArguments parseArguments(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flagOptions) {
    ParsedArguments parsed;
    const auto listed = [](const std::vector<std::string>& list, const std::string& a) {
        for (const std::string& s : list)
            if (s == a) return true;
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (listed(valueOptions, a)) {
            if (i + 1 == args.size()) throw UsageError(a + " needs a value");
            if (!parsed.values.emplace(a, args[++i]).second) throw UsageError(a + " given twice");
        } else if (listed(flagOptions, a)) {
            parsed.flags[a] = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

int runBuild(const std::vector<std::string>& args) {
    ParsedArguments parsed = parseArguments(args, {"--launcher", "--manifest", "--output"}, {"--quiet"});
    if (!parsed.positional.empty()) throw UsageError("unexpected argument " + parsed.positional.front());
    BuildOptions options;
    for (auto [name, target] : {std::pair{"--launcher", &options.launcher}, std::pair{"--manifest", &options.manifest},
                                std::pair{"--output", &options.output}}) {
        const auto it = parsed.values.find(name);
        if (it == parsed.values.end() || it->second.empty()) throw UsageError(std::string("build needs ") + name);
        *target = it->second;
    }
    options.quiet = parsed.flags["--quiet"];
    buildInstaller(options);
    return 0;
}

int runInspect(const std::vector<std::string>& args) {
    ParsedArguments parsed = parseArguments(args, {}, {"--json"});
    if (parsed.positional.size() != 1) throw UsageError("inspect needs exactly one installer");
    return inspectInstaller(parsed.positional.front(), parsed.flags["--json"]);
}

}  // namespace

int main(int argc, char** argv) {
    removeTemporaryFilesOnSignals();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args.front();
    if (command == "--help" || command == "-h") {
        std::fputs(usageText, stdout);
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    try {
        if (command == "build") return runBuild(rest);
        if (command == "inspect") return runInspect(rest);
        throw UsageError(command.empty() ? "no command given" : "unknown command " + command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ferrovane-pack: %s\n%s", e.what(), usageText);
        return exitUsage;
    } catch (const InputError& e) {
        std::fprintf(stderr, "ferrovane-pack: error: %s\n", e.what());
        return exitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ferrovane-pack: error: %s\n", e.what());
        return exitBadInput;
    }
}
