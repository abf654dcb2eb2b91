// The inspect command: lists an installer's appended data and finds damage.
#pragma once

#include <string>

// Prints the report (text or one JSON object) on stdout. Returns 0 for an
// intact installer, 3 for a damaged one; throws InputError when the file
// cannot be read at all.
int inspectInstaller(const std::string& path, bool json);
