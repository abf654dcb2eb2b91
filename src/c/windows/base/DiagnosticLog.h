// The launcher's trace file: one line per notable step, in a UTF-8 file in
// the temporary directory, opened and closed for every line (but see
// LogHeldOpen).
#pragma once

#include <string>

// Where the log goes ("" for c:\) and the executable its first line names.
// Lines logged before this have nowhere to go and are dropped.
void startLog(const std::wstring& directory, const std::wstring& executable);

// "%s" takes a wide, "%S" a narrow argument.
void logInfo(const wchar_t* format, ...);
void logError(const wchar_t* format, ...);

// The log stays after a normal exit (it is deleted then unless FERROVANE_LOG
// or MOKRU_LOG is "yes"): the user was shown its name.
void keepLog();
// The log file's path ("" before the first line).
std::wstring logFileName();

// While one lives, the lines go to the file it opened, closed at its end:
// for a step that logs a line per file it unpacks, where opening and closing
// the log cost more than the file. Each line is still written whole by one
// write, unbuffered, so it survives an abrupt end as a closed file's line
// does.
struct LogHeldOpen {
    LogHeldOpen();
    ~LogHeldOpen();
    LogHeldOpen(const LogHeldOpen&) = delete;
    LogHeldOpen& operator=(const LogHeldOpen&) = delete;
};
