// How each step's outcome ends the run: one table, decided in-process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ConfigKeys.h"
#include "startup/RunEnd.h"

namespace {

using Stop = RunEnd::Stop;
using Notice = RunEnd::Notice;

// Builds an expected end from its parts. The defaults describe a silent one: no notice, key 0,
// empty text and both flags off, so end(1, Stop::terminate) is the whole expectation for a
// cancelled download. The seven fields set here are the ones describe prints; a field added to
// RunEnd has to go into both, or a difference in it passes unseen.
RunEnd end(UINT code, Stop stop, Notice notice = Notice::none, int key = 0, const std::wstring& text = L"",
           bool hasArgument = false, bool boxWhenQuiet = false) {
    RunEnd e;
    e.exitCode = code;
    e.stop = stop;
    e.notice = notice;
    e.key = key;
    e.text = text;
    e.hasArgument = hasArgument;
    e.boxWhenQuiet = boxWhenQuiet;
    return e;
}

// Fixes exit code 1 and Stop::terminate and leaves the notice to the caller. hasArgument is passed
// apart from text because an empty text alone does not tell whether a message gets an argument:
// the row for a VM that did not start expects messageArg with hasArgument off.
RunEnd fatal(Notice notice, int key = 0, const std::wstring& text = L"", bool hasArgument = false) {
    return end(1, Stop::terminate, notice, key, text, hasArgument);
}
// The code travels as text, to be the argument of the one message internalError: internal(L"34")
// expects that key, the text 34 and hasArgument on.
RunEnd internal(const wchar_t* code) { return fatal(Notice::messageArg, Msg::internalError, code, true); }
// Text stays empty, as the key alone names the message. whenQuiet is what separates the two rows
// with installerDamaged: true when the integrity check finds the damage, false when extraction
// runs short of data.
RunEnd box(int key, bool whenQuiet) { return end(1, Stop::terminate, Notice::box, key, L"", false, whenQuiet); }

// Flattens an outcome into one string, so a single EXPECT_EQ compares all fields and a failure
// prints both sides readably. An empty optional gives "goes on", which no real end can equal,
// since those begin with "code".
std::string describe(const std::optional<RunEnd>& e) {
    if (!e) return "goes on";
    // Copies the wide characters into chars one by one; the table's texts are plain ASCII, so
    // nothing is lost.
    std::string text(e->text.begin(), e->text.end());
    // Stop and Notice appear as their enum numbers, so a mismatch has to be read against the order
    // in RunEnd. The flags add words only when set.
    return "code " + std::to_string(e->exitCode) + " stop " + std::to_string(static_cast<int>(e->stop)) + " notice " +
           std::to_string(static_cast<int>(e->notice)) + " key " + std::to_string(e->key) + " text \"" + text + "\"" +
           (e->hasArgument ? " with argument" : "") + (e->boxWhenQuiet ? " box when quiet" : "");
}

ShippedOutcome shipped(ShippedResult result, const wchar_t* text = L"") { return ShippedOutcome{result, text}; }
// A message of 0 stands for a failure without a message of its own, which endForLaunch turns into
// vmNotStarted. The argument is narrow here and wide in the expected end, so the HOME_X row covers
// the conversion too.
LaunchOutcome launch(bool started, int message, const char* argument = "") { return LaunchOutcome{started, message, argument}; }

// actual is filled while the table is being built, so each decision has been taken before the
// first comparison; step only labels a failure.
struct Row {
    const char* step;
    std::optional<RunEnd> actual;
    std::optional<RunEnd> expected;
};

TEST(RunEnd, EveryOutcomeEndsTheRunAsItShould) {
    const std::optional<RunEnd> goesOn;
    const std::vector<Row> rows = {
        {"integrity intact", endForIntegrity({IntegrityResult::intact, L""}), goesOn},
        // The damaged-installer box is shown in quiet mode too.
        {"integrity damaged", endForIntegrity({IntegrityResult::damaged, L""}), box(Msg::installerDamaged, true)},
        {"integrity unreadable", endForIntegrity({IntegrityResult::readFailed, L""}), internal(L"34")},
        {"integrity header", endForIntegrity({IntegrityResult::dataFailure, L"Error opening media file."}),
         fatal(Notice::text, 0, L"Error opening media file.")},

        {"directory created", endForDirectory(DirectoryResult::created), goesOn},
        {"directory no temp", endForDirectory(DirectoryResult::noTempDirectory), fatal(Notice::message, Msg::noTempDirectory)},
        {"directory failed", endForDirectory(DirectoryResult::failed), internal(L"7")},

        {"extraction ok", endForExtraction({extractOk, L""}), goesOn},
        {"extraction cancelled", endForExtraction({extractCancelled, L""}), goesOn},
        {"extraction unreadable", endForExtraction({extractReadFailed, L"text"}), fatal(Notice::text, 0, L"text")},
        {"extraction not created", endForExtraction({extractCreateFailed, L""}), internal(L"11")},
        {"extraction cut short", endForExtraction({extractSourceShort, L""}), box(Msg::installerDamaged, false)},
        {"extraction disk full", endForExtraction({extractTargetFailed, L""}), box(Msg::diskFull, false)},

        {"search loaded", endForRuntimeLoad(RuntimeLoad::loaded), goesOn},
        {"search none", endForRuntimeLoad(RuntimeLoad::notLoaded), goesOn},
        {"search unpack200", endForRuntimeLoad(RuntimeLoad::unpack200Failed), internal(L"20")},

        {"shipped loaded", endForShippedRuntime(shipped(ShippedResult::loaded), false), goesOn},
        {"shipped unpack200", endForShippedRuntime(shipped(ShippedResult::unpack200Failed), false), internal(L"20")},
        {"shipped not loaded", endForShippedRuntime(shipped(ShippedResult::notLoaded, L"t"), false), fatal(Notice::text, 0, L"t")},
        // Failing from a relaxed temporary directory points at the directory.
        {"shipped not loaded, relaxed", endForShippedRuntime(shipped(ShippedResult::notLoaded, L"t"), true),
         fatal(Notice::message, Msg::noTempDirectory)},
        {"shipped damaged, relaxed", endForShippedRuntime(shipped(ShippedResult::damaged, L"d"), true), fatal(Notice::text, 0, L"d")},
        {"shipped file", endForShippedRuntime(shipped(ShippedResult::fileNotCreated, L"f"), false), fatal(Notice::text, 0, L"f")},

        {"download done", endForProvision(RuntimeProvision::downloaded), goesOn},
        {"located", endForProvision(RuntimeProvision::located), goesOn},
        {"choice declined", endForProvision(RuntimeProvision::declined), goesOn},
        {"download cancelled", endForProvision(RuntimeProvision::cancelled), end(1, Stop::terminate)},
        {"no wininet", endForProvision(RuntimeProvision::noInternetFunctions), fatal(Notice::message, Msg::noInternetFunctions)},
        {"download failed", endForProvision(RuntimeProvision::downloadFailed), fatal(Notice::message, Msg::downloadFailed)},

        {"pack unpacked", endForUnpack(UnpackResult::unpacked), goesOn},
        {"pack none", endForUnpack(UnpackResult::noPackedFile), goesOn},
        {"pack unpack200", endForUnpack(UnpackResult::cannotStart), internal(L"20")},

        {"launched", endForLaunch(launch(true, 0)), end(0, Stop::returns)},
        // Message 1005 keeps its "{0}": there is nothing to put in.
        {"VM not started", endForLaunch(launch(false, 0)), fatal(Notice::messageArg, Msg::vmNotStarted)},
        {"undefined variable", endForLaunch(launch(false, Msg::variableUndefined, "HOME_X")),
         fatal(Notice::messageArg, Msg::variableUndefined, L"HOME_X", true)},
        {"missing path entry", endForLaunch(launch(false, Msg::pathEntryMissing, "lib\\a.jar")),
         fatal(Notice::messageArg, Msg::pathEntryMissing, L"lib\\a.jar", true)},
        {"other launch failure", endForLaunch(launch(false, Msg::noTempDirectory)), fatal(Notice::message, Msg::noTempDirectory)},

        {"dialog's work done", endForProgressDialog(0), goesOn},
        {"dialog cancelled", endForProgressDialog(IDCANCEL), end(0, Stop::cancelled)},
        {"dialog closed by OK", endForProgressDialog(IDOK), end(0, Stop::cancelled)},
        {"no dialog", endForProgressDialog(-1), internal(L"103")},

        // Both keep the extracted files; only the first runs exit handlers (the log's deletion).
        {"quiet without runtime", endWithoutRuntime(), end(83, Stop::exitHandlers)},
        {"extract only", endAfterExtractOnly(), end(0, Stop::terminateKeepingFiles)},
    };
    // EXPECT, not ASSERT, lets the loop carry on past a mismatch, so one run lists each wrong
    // step.
    for (const Row& row : rows) EXPECT_EQ(describe(row.actual), describe(row.expected)) << row.step;
}

// Stop::returns hands the exit code back to the caller; were the process ended instead, this test
// could not report.
TEST(RunEnd, ANormalEndReturnsItsCode) {
    EXPECT_EQ(endRun(end(0, Stop::returns), nullptr), 0u);
}

}  // namespace
