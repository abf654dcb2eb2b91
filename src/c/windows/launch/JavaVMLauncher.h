// VM creation and the call of the installer's main, the assembly of the VM
// options it needs, and the process-wide VM state that the runtime search
// fills in.
#pragma once

#include <windows.h>

#include <jni.h>

#include <string>
#include <vector>

#include "base/LauncherState.h"

// Remembers the chosen runtime: its home is the java executable's directory
// followed by "..", as in C:\jre\bin\.. .
void setJvmHome(const std::string& javaExecutable, const std::string& version);
// "" before a runtime is chosen.
const std::string& getJvmHome();
const std::string& getJvmVersion();
// The JNI_CreateJavaVM entry found in the runtime's VM library.
void setCreateJavaVmEntry(FARPROC entry);
FARPROC getCreateJavaVmEntry();

// Builds the VM options, creates the VM on its own thread and runs main.
// With showSplash set, the VM thread hands splashArgument to the splash
// screen right after the VM is created (nonzero shows it, zero closes it).
// True when the VM thread reported success.
bool launchJavaProgram(const ArgumentList& arguments, bool destroyAfterMain, bool showSplash, int splashArgument);

// The options in the order the VM receives them (narrow, file code page).
using VmOptionList = std::vector<std::string>;

// The assembled options and the init args that point into them; kept for
// the life of the process because the VM may hold on to the strings.
struct VmOptions {
    VmOptionList strings;
    std::vector<JavaVMOption> options;
    JavaVMInitArgs initArgs{};
};

void assembleVmOptions(VmOptions& out, const VmOptionList& fixedOptions, const ArgumentList& commandLine);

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
