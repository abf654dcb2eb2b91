// VM creation and the call of the installer's main, and the assembly of the
// VM options it needs.
#pragma once

#include <windows.h>

#include <jni.h>

#include <string>
#include <vector>

#include "base/LauncherState.h"

// How a launch ended. Without started, message (when not 0) is the message
// that is to end the run, with argument as its "{0}" when it has one.
struct LaunchOutcome {
    bool started = false;
    int message = 0;
    std::string argument;
};

// Builds the VM options, creates the VM on its own thread and runs main.
// With showSplash set, the VM thread hands splashArgument to the splash
// screen right after the VM is created (nonzero shows it, zero closes it).
LaunchOutcome launchJavaProgram(const ArgumentList& arguments, bool destroyAfterMain, bool showSplash,
                                int splashArgument);

// The options in the order the VM receives them (narrow, file code page).
using VmOptionList = std::vector<std::string>;

// The assembled options and the init args that point into them; kept for
// the life of the process because the VM may hold on to the strings.
struct VmOptions {
    VmOptionList strings;
    std::vector<JavaVMOption> options;
    JavaVMInitArgs initArgs{};
};

// Without started when a required class or module path entry is missing.
LaunchOutcome assembleVmOptions(VmOptions& out, const VmOptionList& fixedOptions, const ArgumentList& commandLine);

// "*" any run of characters, "?" one character, the rest itself; the whole text.
bool matchWildcard(const std::string& pattern, const std::string& text);
// The size after "-Xss": digits and an optional k, m, g or t; -1 when malformed.
long long parseMemorySize(const std::string& text);
// The first version component, or the second when the first is 1 ("1.8" is 8);
// -1 without any component.
int majorJavaVersion(const std::string& version);
bool isModuleOption(const std::string& option);
// Joins each module option name with the option after it ("--add-opens=x").
void joinModuleOptions(VmOptionList& options);
