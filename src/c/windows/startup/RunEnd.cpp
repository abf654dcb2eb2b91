/*
 * Holds the policy that turns step outcomes into RunEnd values, and the one function that acts on
 * them. The fatal builders stack on endWithCode(1), each overwriting part of what the one beneath
 * it set, so they all share exit code 1 and Stop::terminate. Building a value has no side effect;
 * only endRun shows or ends anything. It shows the notice before it looks at the stop, because the
 * process may be gone afterwards.
 */
#include "startup/RunEnd.h"

#include <cstdio>
#include <cstdlib>

#include "ConfigKeys.h"
#include "base/ConfigStore.h"
#include "base/Dialogs.h"
#include "base/InternalErrors.h"
#include "base/LauncherState.h"

RunEnd fatalEndText(const std::wstring& text) {
    RunEnd end = endWithCode(1);
    end.notice = RunEnd::Notice::text;
    end.text = text;
    return end;
}

RunEnd fatalEndMessage(int key) {
    // The empty text is only a placeholder: Notice::message makes endRun look at the key alone.
    RunEnd end = fatalEndText(L"");
    end.notice = RunEnd::Notice::message;
    end.key = key;
    return end;
}

RunEnd fatalEndMessageArg(int key, const std::wstring& argument) {
    RunEnd end = fatalEndMessage(key);
    end.notice = RunEnd::Notice::messageArg;
    end.text = argument;
    // Kept apart from the text so that endRun can tell an empty argument, passed on as an empty
    // string, from no argument, passed on as null.
    end.hasArgument = true;
    return end;
}

RunEnd fatalEndInternal(const wchar_t* code) { return fatalEndMessageArg(Msg::internalError, code); }

RunEnd endWithCode(UINT code) {
    RunEnd end;
    end.exitCode = code;
    end.stop = RunEnd::Stop::terminate;
    return end;
}

namespace {

// With whenQuiet false, a quiet run shows nothing at all and only exit code 1 reports the failure.
RunEnd fatalBox(int key, bool whenQuiet) {
    RunEnd end = fatalEndMessage(key);
    end.notice = RunEnd::Notice::box;
    end.boxWhenQuiet = whenQuiet;
    return end;
}

}  // namespace

std::optional<RunEnd> endForIntegrity(const IntegrityOutcome& outcome) {
    switch (outcome.result) {
    case IntegrityResult::intact: return std::nullopt;
    case IntegrityResult::dataFailure: return fatalEndText(outcome.failure);
    case IntegrityResult::readFailed: return fatalEndInternal(InternalError::checksumRead);
    case IntegrityResult::damaged:
        // A damaged installer is reported in a box even in quiet mode: nothing
        // it says can be trusted, including where its console output should go.
        return fatalBox(Msg::installerDamaged, true);
    }
    return std::nullopt;
}

std::optional<RunEnd> endForDirectory(DirectoryResult result) {
    switch (result) {
    case DirectoryResult::created: return std::nullopt;
    case DirectoryResult::noTempDirectory: return fatalEndMessage(Msg::noTempDirectory);
    case DirectoryResult::failed: return fatalEndInternal(InternalError::extractionDirectory);
    }
    return std::nullopt;
}

std::optional<RunEnd> endForExtraction(const ExtractionOutcome& outcome) {
    switch (outcome.result) {
    case extractOk:
    case extractCancelled: return std::nullopt;  // the driver's next checkpoint stops the work
    case extractReadFailed: return fatalEndText(outcome.failure);
    case extractCreateFailed: return fatalEndInternal(InternalError::extractedFile);
    // Results not listed above all end in a box: a failed target is reported as a full disk,
    // anything else as a damaged installer. A new result added to the enumeration lands here as
    // damage unless it gets its own case.
    default: return fatalBox(outcome.result == extractTargetFailed ? Msg::diskFull : Msg::installerDamaged, false);
    }
}

std::optional<RunEnd> endForRuntimeLoad(RuntimeLoad load) {
    // Every other load result lets the run go on.
    if (load == RuntimeLoad::unpack200Failed) return fatalEndInternal(InternalError::unpack200);
    return std::nullopt;
}

std::optional<RunEnd> endForShippedRuntime(const ShippedOutcome& outcome, bool tempDirRelaxed) {
    switch (outcome.result) {
    case ShippedResult::loaded: return std::nullopt;
    case ShippedResult::unpack200Failed: return fatalEndInternal(InternalError::unpack200);
    case ShippedResult::notLoaded:
        // A runtime that fails from a directory the relaxed search accepted most
        // likely failed for lack of a proper temporary directory.
        if (tempDirRelaxed) return fatalEndMessage(Msg::noTempDirectory);
        return fatalEndText(outcome.text);
    case ShippedResult::damaged:
    // Both cases rely on the step having filled in the text; it is shown as it stands.
    case ShippedResult::fileNotCreated: return fatalEndText(outcome.text);
    }
    return std::nullopt;
}

std::optional<RunEnd> endForProvision(RuntimeProvision provision) {
    switch (provision) {
    // This cancel ends with code 1 through the exit routine and shows nothing, unlike the one in
    // endForProgressDialog, which keeps code 0 and lets endRun return.
    case RuntimeProvision::cancelled: return endWithCode(1);
    case RuntimeProvision::noInternetFunctions: return fatalEndMessage(Msg::noInternetFunctions);
    case RuntimeProvision::downloadFailed: return fatalEndMessage(Msg::downloadFailed);
    default: return std::nullopt;
    }
}

std::optional<RunEnd> endForUnpack(UnpackResult result) {
    if (result == UnpackResult::cannotStart) return fatalEndInternal(InternalError::unpack200);
    return std::nullopt;
}

RunEnd endForLaunch(const LaunchOutcome& launch) {
    // A default RunEnd means code 0, no notice and a plain return from the entry.
    if (launch.started) return RunEnd{};
    switch (launch.message) {
    // Message 0 marks a launch that failed without naming a reason. Changing the notice sends the
    // key through showMessage instead of showError(messageText(...)), and since hasArgument stays
    // false, it receives null as the argument.
    case 0: {
        RunEnd end = fatalEndMessage(Msg::vmNotStarted);
        end.notice = RunEnd::Notice::messageArg;  // no argument: "{0}" stays
        return end;
    }
    case Msg::variableUndefined:
    // These two messages name the variable or path entry at fault, so they alone carry the
    // launch's argument along.
    case Msg::pathEntryMissing: return fatalEndMessageArg(launch.message, narrowMessageArgument(launch.argument));
    default: return fatalEndMessage(launch.message);
    }
}

std::optional<RunEnd> endForProgressDialog(INT_PTR ended) {
    if (ended == progressWorkDone) return std::nullopt;
    // -1 has to be tested before the cancel below, which takes every remaining value; otherwise a
    // dialog that could not be shown would pass for a cancel with code 0.
    if (ended == -1) return fatalEndInternal(InternalError::progressDialog);
    RunEnd end;
    end.stop = RunEnd::Stop::cancelled;
    return end;
}

RunEnd endWithoutRuntime() {
    RunEnd end;
    end.exitCode = 83;
    end.stop = RunEnd::Stop::exitHandlers;
    return end;
}

RunEnd endAfterExtractOnly() {
    RunEnd end;
    end.stop = RunEnd::Stop::terminateKeepingFiles;
    return end;
}

UINT endRun(const RunEnd& end, HWND window) {
    switch (end.notice) {
    case RunEnd::Notice::none: break;
    case RunEnd::Notice::text: showError(end.text); break;
    case RunEnd::Notice::message: showError(messageText(end.key)); break;
    case RunEnd::Notice::messageArg: showMessage(end.key, end.hasArgument ? end.text.c_str() : nullptr); break;
    case RunEnd::Notice::box:
        // The box is left out only if the run is quiet and the end does not insist on it. The stop
        // below is carried out either way.
        if (!launcher.quietMode || end.boxWhenQuiet) showErrorBox(window, Msg::installerTitle, end.key);
        break;
    }
    switch (end.stop) {
    case RunEnd::Stop::returns: return end.exitCode;
    case RunEnd::Stop::cancelled: endCancelledWork(); return end.exitCode;
    case RunEnd::Stop::exitHandlers: exit(static_cast<int>(end.exitCode));
    case RunEnd::Stop::terminate: exitProcess(end.exitCode);
    case RunEnd::Stop::terminateKeepingFiles:
        // TerminateProcess skips the C runtime's shutdown, so buffered output would be lost
        // without this flush.
        fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), end.exitCode);
        // Reached only if TerminateProcess fails.
        ExitProcess(end.exitCode);
    }
    return end.exitCode;
}
