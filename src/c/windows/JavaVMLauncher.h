// VM creation and the call of the installer's main, and the process-wide VM
// state that the runtime search fills in.
#pragma once

#include <windows.h>

#include <string>

#include "LauncherState.h"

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
bool launchJavaProgram(const ArgumentList& arguments, bool destroyAfterMain, bool showSplash, const wchar_t* splashArgument);
