/*
 * Unpacks the archive into "jre", expands packed jars when configured, and loads the result,
 * falling back to a general runtime search. unpackShippedRuntime runs these steps in order, and a
 * failed untar or expansion ends it before anything is loaded. untar reads headers and entries on
 * the calling thread while the writers may still have files queued, so it settles and stops them
 * before it judges the result. The process's current directory is shared state: untar switches it
 * to the destination and back.
 */
#include "runtime/ShippedRuntime.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ConfigKeys.h"
#include "base/ConfigStore.h"
#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/Paths.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"
#include "runtime/GzipStream.h"
#include "runtime/TarReader.h"
#include "runtime/UntarWriters.h"
#include "runtime/VmSearch.h"

namespace {

constexpr wchar_t corruptedText[] =
    L"The bundled JRE is corrupted. If you downloaded the setup file please download it again.";
constexpr wchar_t unusableText[] = L"Could not use bundled JRE. Please send this log file to your software vendor:";

// Shared by the start-up thread and the pack200 progress thread, which
// frees it once the expansion is done.
struct PackProgress {
    HWND window = nullptr;
    DWORD stepMillis = 0;
    std::atomic<bool> done{false};
};

// Moves the bar from 200 to 300 in ten timed steps, then holds it there until the expansion ends.
// The flag is looked at between sleeps, so a quick expansion ends the steps early.
DWORD WINAPI advancePackProgress(void* parameter) {
    auto* progress = static_cast<PackProgress*>(parameter);
    for (int position = 200; !progress->done && position < 300;) {
        Sleep(progress->stepMillis);
        position += 10;
        setProgressPosition(progress->window, position);
    }
    while (!progress->done) Sleep(50);
    delete progress;
    return 0;
}

// False when unpack200 could not be started.
bool expandShippedRuntime(HWND window, DWORD unpackMillis) {
    logInfo(L"JRE is packed");
    PackProgress* progress = nullptr;
    if (window) {
        progress = new PackProgress;
        progress->window = window;
        // The expansion is paced as if it took as long as the unpacking: 8000 ms gives ten steps
        // of 800 ms.
        progress->stepMillis = unpackMillis / 10;
        Handle thread(CreateThread(nullptr, 0, advancePackProgress, progress, 0, nullptr));
        if (thread) {
            SetThreadPriority(thread.get(), THREAD_PRIORITY_ABOVE_NORMAL);
        } else {
            // No thread took ownership, so it is freed here, and the null keeps the flag below
            // from being set on freed memory.
            delete progress;
            progress = nullptr;
        }
    }
    bool expanded = expandRuntimeDirectory("jre") && expandRuntimeDirectory("jre\\jre");
    // Set after a failed expansion too, or the thread would wait forever. Nothing here may touch
    // progress afterwards, since the thread can free it at once.
    if (progress) progress->done = true;
    return expanded;
}

}  // namespace

UntarResult untar(const std::string& archivePath, const std::string& destination, HWND window, int total) {
    LogHeldOpen linePerFile;
    std::string previous = currentDirectory();
    InflatedStream stream;
    // Opened before the directory changes, so a relative archive path still means the caller's
    // directory.
    if (!startInflating(stream, archivePath)) {
        logError(L"Could not open gz-file");
        return {};
    }
    FileWriters writers;
    TarReader tar{stream, writers, window, total, {}};
    bool cancelled = false;
    if (!SetCurrentDirectoryA(destination.c_str())) {
        logError(L"Could not change to %S (%d)", destination.c_str(), GetLastError());
    } else {
        // Read back after the change instead of copying the parameter, which may be relative:
        // staysInside compares full paths with it and refuses every file and directory when it is
        // empty.
        tar.destination = currentDirectory();
        startWriters(writers);
        std::vector<char> header(tarBlockSize);
        // A failure a writer finds stops the reading at once.
        while (!(cancelled = workCancelled()) && writers.limit == noLimit && readHeader(tar, header.data()) &&
               extractEntry(tar, header.data())) {
        }
        if (cancelled) lowerLimit(writers, 0);  // what is still queued is not written
        // The writers work in the destination, the current directory.
        if (!settleWriters(writers)) tar.success = false;
        if (writers.failedAt != 0) removeLaterEntries(writers);
        stopWriters(writers);
        // Goes back only once the writers have stopped, because entry names are relative to the
        // current directory.
        SetCurrentDirectoryA(previous.c_str());
    }
    // What follows the entries is read to the end of the stream, so that a
    // gzip stream cut short or failing its data check is seen wherever the
    // damage is.
    if (tar.success && !streamSkip(stream, INT64_MAX)) {
        logError(L"gzread failed");
        tar.success = false;
    }
    stopInflating(stream);
    if (tar.success && stream.streamError == Z_BUF_ERROR) {
        logError(L"the archive ends before its compressed data does");
        tar.success = false;
    }
    // Comes before the cancel check, so a file that could not be created is reported even when the
    // user cancelled as well.
    if (!writers.cannotCreate.empty()) {
        std::wstring text = formatText(L"Could not open file %S\n", writers.cannotCreate.c_str());
        logError(L"%s", text.c_str());
        return {false, text};
    }
    if (cancelled) {
        // A cancel is no fault of the archive.
        logInfo(L"untaring JRE was cancelled");
        return {false, {}, true};
    }
    if (tar.success)
        logInfo(L"untaring JRE was successful");
    else
        logError(L"untaring JRE was unsuccessful");
    return {tar.success, {}};
}

ShippedOutcome unpackShippedRuntime(HWND window) {
    DWORD started = GetTickCount();
    logInfo(L"extracting JRE");
    if (!CreateDirectoryA("jre", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) logError(L"Could not create JRE dir");
    UntarResult unpacked = untar("jre.tar.gz", "jre", window, configInt(Key::runtimeArchiveSize));
    if (!unpacked.fileNotCreated.empty()) return {ShippedResult::fileNotCreated, unpacked.fileNotCreated};
    if (!unpacked.success) {
        // After a cancel the start-up thread stops at its next checkpoint.
        if (unpacked.cancelled) return {ShippedResult::damaged, {}};
        logError(L"Could not untar JRE");
        return {ShippedResult::damaged, corruptedText};
    }
    // Deleted only after a complete untar; the failure returns above leave the archive in place.
    DeleteFileA("jre.tar.gz");
    // Unsigned subtraction stays right when the tick count wraps around during the unpacking.
    DWORD unpackMillis = GetTickCount() - started;
    if (configInt(Key::pack200Runtime) != 0 && !expandShippedRuntime(window, unpackMillis))
        return {ShippedResult::unpack200Failed, {}};
    return useShippedRuntime();
}

ShippedOutcome useShippedRuntime() {
    std::string home = absolutePath("jre");
    logInfo(L"JRE dir: %S", home.c_str());
    RuntimeLoad load = LoadDLL(false, home.c_str(), false);
    // Only notLoaded starts the wider search; a failed unpack200 is passed on as it is.
    if (load == RuntimeLoad::notLoaded) {
        logError(L"Could not load bundled JRE. Trying to find another JRE.");
        load = LoadDLL(false, nullptr, false);
        if (load == RuntimeLoad::notLoaded) logError(L"Could not find another JRE.");
    }
    switch (load) {
    case RuntimeLoad::loaded: return {};
    case RuntimeLoad::unpack200Failed: return {ShippedResult::unpack200Failed, {}};
    case RuntimeLoad::notLoaded: break;
    }
    return {ShippedResult::notLoaded, unusableText};
}
