// Placeholders for run-time places (launcher, extraction and temporary
// directories, the runtime home) and "${NAME}" environment references,
// expanded in place in a fixed order.
#pragma once

#include <string>

void expandLauncherVariables(std::wstring& text, bool ansiFormPaths);
void expandLauncherVariablesNarrow(std::string& text);
