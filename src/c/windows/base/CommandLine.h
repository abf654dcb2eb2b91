// The command line as the launcher reads it.
#pragma once

#include "base/LauncherState.h"

// Blank-separated tokens; single or double quotes group, backslashes are
// ordinary characters. Appends to the list.
void splitCommandLine(const std::wstring& text, ArgumentList& list);
