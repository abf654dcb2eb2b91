/*
 * Writes trace lines to a log file that is created with the first line after startLog. Each line
 * passes through writeLine, which under one lock picks the handle, adds the elapsed time and
 * writes the text as UTF-8. Normally the file is opened and closed per line; a LogHeldOpen keeps
 * one handle for its lifetime instead. At a normal exit the file is deleted unless the environment
 * or keepLog says otherwise.
 */
#include "base/DiagnosticLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "base/Environment.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

struct LogState {
    CRITICAL_SECTION lock;
    // Set at the first attempt, successful or not, so creation is tried just once.
    bool fileCreated = false;
    bool started = false;
    std::wstring directory;
    std::wstring executable;
    volatile bool keep = false;
    // Says that fileName is settled, not that the file exists: it is also set when creation
    // failed.
    bool haveFile = false;
    Handle held;  // the file kept open while a LogHeldOpen lives
    std::wstring fileName;
    ULONGLONG startMillis = 0;
};

LogState logState;

ULONGLONG nowMillis() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // File times count units of 100 nanoseconds, and 10,000 of them make a millisecond.
    return t.QuadPart / 10000;
}

void deleteLogAtExit() {
    if (!logState.keep && logState.haveFile) DeleteFileW(logState.fileName.c_str());
}

// Text mode as the runtime's UTF-8 stream writes it: every "\n" becomes CRLF.
std::string toFileText(const std::wstring& text) {
    std::string utf8 = wideToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 8);
    for (char c : utf8) {
        // A byte-wise test is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
        // above, so none of them equals a line feed.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

HANDLE openLogFile(const std::wstring& name, DWORD disposition) {
    // With append access alone each write lands at the file's current end, so lines from
    // separately opened handles do not overwrite one another.
    DWORD access = disposition == OPEN_EXISTING ? FILE_APPEND_DATA : GENERIC_WRITE;
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writeAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Claims the first free name: a name another run created in the meantime
// is never opened, so every run keeps its own log.
HANDLE claimLogFile(const std::wstring& dir, std::wstring& name) {
    for (int n = 1;; ++n) {
        name = formatText(L"%sfvn_nlog_%d.log", dir.c_str(), n);
        // Ends the search: the name with number 1000 is taken over even if it exists, and its old
        // content is lost.
        if (n >= 1000) return openLogFile(name, CREATE_ALWAYS);
        HANDLE file = openLogFile(name, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = GetLastError();
        // Another number would not help against errors such as a missing directory or denied
        // access, so the caller gets the failure and tries its fallback.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
    }
}

// Creates the file on the process's first line; returns it open, or
// INVALID_HANDLE_VALUE when no log can be written.
HANDLE createLogFile() {
    bool stays = environmentIsYes(L"MOKRU_LOG") || environmentIsYes(L"FERROVANE_LOG");
    // Registered after logState was constructed, so it runs before logState is destroyed and can
    // still read the file name.
    if (!stays) atexit(deleteLogAtExit);

    std::wstring dir = logState.directory;
    if (dir.empty()) {
        dir = L"c:\\";
    } else if (dir.back() != L'\\' && dir.back() != L'/') {
        dir += L'\\';
    }
    std::wstring name;
    HANDLE file = claimLogFile(dir, name);
    if (file == INVALID_HANDLE_VALUE) {
        name = L"c:\\fvn_nlog";
        file = openLogFile(name, CREATE_ALWAYS);
    }
    logState.fileName = name;
    if (file == INVALID_HANDLE_VALUE) {
        logState.haveFile = true;  // later lines still try to append
        return file;
    }
    time_t now = time(nullptr);
    const char* when = ctime(&now);
    std::wstring first = formatText(L"Started executable %s at %S\n", logState.executable.c_str(), when ? when : "\n");
    // The byte order mark goes in once, at the start of the new file. The text from ctime already
    // ends in a line feed, so an empty line follows this one.
    writeAll(file, "\xEF\xBB\xBF" + toFileText(first));
    FlushFileBuffers(file);
    // Elapsed times count from here, so the first line starts near [0:0].
    logState.startMillis = nowMillis();
    logState.haveFile = true;
    return file;
}

void writeLine(bool error, const wchar_t* format, va_list args) {
    // Lines before the start have nowhere to go.
    if (!logState.started) return;
    EnterCriticalSection(&logState.lock);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!logState.fileCreated) {
        // Set before the call, so a failed creation is not repeated for every line.
        logState.fileCreated = true;  // the file is created with the first line
        file = createLogFile();
    } else if (logState.held) {
        file = logState.held.get();
    } else if (logState.haveFile) {
        file = openLogFile(logState.fileName, OPEN_EXISTING);
    }
    if (file != INVALID_HANDLE_VALUE) {
        // Unsigned 32-bit subtraction stays right when the low half wraps between the two times.
        // An elapsed 12,345 ms is shown as [12:345].
        auto elapsed = static_cast<int>(static_cast<DWORD>(nowMillis()) - static_cast<DWORD>(logState.startMillis));
        std::wstring line = formatText(L"[%d:%d] ", elapsed / 1000, elapsed % 1000);
        if (error) line += L"ERROR: ";
        line += formatTextV(format, args);
        line += L'\n';
        writeAll(file, toFileText(line));
        // The held handle belongs to logState and must stay open for the next line.
        if (file != logState.held.get()) CloseHandle(file);
    }
    LeaveCriticalSection(&logState.lock);
}

void setHolding(bool holding) {
    if (!logState.started) return;
    EnterCriticalSection(&logState.lock);
    // Before the first line there is no file to hold, so nothing is held and lines open the file
    // one by one. Holds do not nest: the end of an inner one also ends the outer.
    logState.held.reset(holding && logState.haveFile ? openLogFile(logState.fileName, OPEN_EXISTING) : nullptr);
    LeaveCriticalSection(&logState.lock);
}

}  // namespace

void logInfo(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(false, format, args);
    va_end(args);
}

void logError(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(true, format, args);
    va_end(args);
}

void startLog(const std::wstring& directory, const std::wstring& executable) {
    // Later calls change nothing; initialising a lock that may be in use would break it.
    if (logState.started) return;
    logState.directory = directory;
    logState.executable = executable;
    InitializeCriticalSection(&logState.lock);
    // Set last, because writeLine takes this flag as proof that the lock and both names are ready.
    logState.started = true;
}

// Takes effect at exit, when the deletion handler reads the flag, so it may be called before or
// after the file is created.
void keepLog() { logState.keep = true; }

LogHeldOpen::LogHeldOpen() { setHolding(true); }

LogHeldOpen::~LogHeldOpen() { setHolding(false); }

std::wstring logFileName() { return logState.haveFile ? logState.fileName : std::wstring(); }
