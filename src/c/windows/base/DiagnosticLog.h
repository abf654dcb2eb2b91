// The launcher's trace file: one line per notable step, in a UTF-8 file in
// the temporary directory, opened and closed for every line.
#pragma once

#include <string>

// "%s" takes a wide, "%S" a narrow argument.
void logInfo(const wchar_t* format, ...);
void logError(const wchar_t* format, ...);

// The log file's path ("" before the first line). Asking for it keeps the
// file after exit, since the caller is about to show it to the user.
std::wstring logFileName();
