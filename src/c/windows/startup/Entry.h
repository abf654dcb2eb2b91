// Process entry, internal modes, command-line splitting and user switches.
#pragma once

#include <windows.h>

#include <string>

#include "base/LauncherState.h"

bool attachConsole();
void restrictDllSearch();
void initCommonControls();
void registerDialogClass();
void startupOptionPass(ArgumentList& list);

// The whole entry: modes, start-up pass, switches, dispatch. argumentText is
// the narrow command line without the program name.
int launcherMain(HINSTANCE instance, const char* argumentText);
