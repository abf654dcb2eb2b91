// The process's environment variables.
#pragma once

#include <optional>
#include <string>

// nullopt when the variable is not set.
std::optional<std::wstring> environmentVariable(const wchar_t* name);
// The value, or "" when the variable is not set.
std::wstring environmentValue(const wchar_t* name);
// The value as the runtime library's narrow (ANSI) functions see it.
std::optional<std::string> environmentVariableNarrow(const char* name);
// True when the variable is exactly "yes".
bool environmentIsYes(const wchar_t* name);
