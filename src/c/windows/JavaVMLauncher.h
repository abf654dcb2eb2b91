// VM state shared by the runtime search and the VM launch.
#pragma once

#include <string>

// The runtime home as "<dir of java.exe>\.." (narrow); "" before a runtime is chosen.
void setJvmHome(const std::string& home);
const std::string& getJvmHome();

#include "LauncherState.h"

// Builds the VM options, creates the VM on its own thread and runs main.
bool launchJavaProgram(const ArgumentList& arguments, bool destroyAfterMain, bool showSplash, const wchar_t* splashArgument);
