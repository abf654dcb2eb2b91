// How a run ends. The start-up steps return outcomes; the functions here map
// each outcome to the end it calls for (none while the run goes on), and
// endRun, called at the top, carries that end out. Nothing else in the
// start-up sequence ends the process.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/Paths.h"
#include "launch/JavaVMLauncher.h"
#include "runtime/Pack200.h"
#include "runtime/RuntimeDownload.h"
#include "runtime/ShippedRuntime.h"
#include "runtime/VmSearch.h"
#include "startup/Extraction.h"
#include "startup/Integrity.h"

struct RunEnd {
    enum class Notice {
        none,
        text,        // `text` as it stands (box in GUI mode, console otherwise)
        message,     // message `key` as it stands
        messageArg,  // message `key` (else the configuration value of that key), "{0}" replaced by `text` when `hasArgument`
        box,         // a plain box with message `key` under the installer's title
    };
    enum class Stop {
        returns,               // the entry returns: exit handlers run, the files stay
        exitHandlers,          // exit with the code now; exit handlers run, the files stay
        terminate,             // the exit routine: the extraction directory goes, no exit handlers
        terminateKeepingFiles,  // ends at once, no exit handlers, the files stay
        cancelled              // the entry waits for the work to stop, removes what the run made and returns
    };
    UINT exitCode = 0;
    Stop stop = Stop::returns;
    Notice notice = Notice::none;
    int key = 0;
    std::wstring text;
    bool hasArgument = false;
    bool boxWhenQuiet = false;  // Notice::box: shown in quiet mode too
};

// The ends themselves, for the steps that decide them directly.
RunEnd endWithCode(UINT code);  // the exit routine, nothing shown
RunEnd fatalEndText(const std::wstring& text);
RunEnd fatalEndMessage(int key);
RunEnd fatalEndMessageArg(int key, const std::wstring& argument);
RunEnd fatalEndInternal(const wchar_t* code);

// What each step's outcome calls for; nothing while the run goes on.
std::optional<RunEnd> endForIntegrity(const IntegrityOutcome& outcome);
std::optional<RunEnd> endForDirectory(DirectoryResult result);
std::optional<RunEnd> endForExtraction(const ExtractionOutcome& outcome);
std::optional<RunEnd> endForRuntimeLoad(RuntimeLoad load);
std::optional<RunEnd> endForShippedRuntime(const ShippedOutcome& outcome, bool tempDirRelaxed);
std::optional<RunEnd> endForProvision(RuntimeProvision provision);
std::optional<RunEnd> endForUnpack(UnpackResult result);
RunEnd endForLaunch(const LaunchOutcome& launch);
// How the progress dialog ended (showProgressDialog's result): a cancel, or no dialog at all.
std::optional<RunEnd> endForProgressDialog(INT_PTR ended);
// A quiet run that found no runtime: 83, the extracted files stay for the caller.
RunEnd endWithoutRuntime();
// Extract-only mode after "unextracted.txt": 0 at once, the files stay.
RunEnd endAfterExtractOnly();

// Carries the end out: shows its notice (the box owned by `window` where
// there is one), then ends the process as `stop` says. Returns only for
// Stop::returns and Stop::cancelled, with the exit code.
UINT endRun(const RunEnd& end, HWND window);
