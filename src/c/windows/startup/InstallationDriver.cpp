/*
 * Carries one run from the integrity check to the launch of the Java program. runInstallation
 * verifies the executable, extracts its files or reuses a restart's directory, settles on a Java
 * runtime, unpacks what is packed and starts the VM, while a watchdog thread moves the bar until
 * Java shows a window. Steps that can fail return an optional RunEnd: an empty one means go on, a
 * filled one is handed up for the caller to carry out. Later steps depend on the directory and
 * runtime findings that earlier ones leave in launcher, so their order is fixed.
 */
#include "startup/InstallationDriver.h"

#include <commctrl.h>
#include <direct.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "resource.h"
#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "base/CommandLine.h"
#include "base/Console.h"
#include "base/StartupMarkers.h"
#include "runtime/RuntimeState.h"
#include "startup/Extraction.h"
#include "startup/Integrity.h"
#include "launch/JavaVMLauncher.h"
#include "launch/SplashScreen.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "startup/ProcessEnvironment.h"
#include "runtime/RuntimeDownload.h"
#include "runtime/ShippedRuntime.h"
#include "startup/SingleInstance.h"
#include "base/TextFormat.h"
#include "runtime/VmSearch.h"
#include "base/WinHandles.h"

namespace {

// A failure is only logged. Relative names used later, such as jre.tar.gz and unextracted.txt,
// then refer to the old directory.
void changeToExtractionDirectory() {
    if (_chdir(launcher.extractionDirectory.c_str()) != 0)
        logError(L"Could not change working dir to %S (%d)", launcher.extractionDirectory.c_str(), GetLastError());
}

// The answer depends on the current directory, so the change into the extraction directory must
// come first. A path that does not fit the buffer gives the name back unchanged.
std::string absoluteInCurrentDirectory(const char* name) {
    char buf[2000];
    return _fullpath(buf, name, sizeof buf) ? std::string(buf) : std::string(name);
}

// A language-restart run reuses the directory of the run that restarted it
// when that run's files are complete.
void reuseRestartDirectory() {
    // The current directory is taken as the earlier run's. If either file is missing, the path is
    // cleared again and restartIncomplete makes runInstallation extract afresh.
    launcher.extractionDirectory = currentDirectory();
    const std::string& dir = launcher.extractionDirectory;
    if (!fileExists(dir + "\\fvnruntime.jar")) {
        logInfo(L"could not find fvnruntime.jar");
        launcher.restartIncomplete = true;
    } else if (!fileExists(dir + "\\fvnparams.conf")) {
        logInfo(L"could not find fvnparams.conf");
        launcher.restartIncomplete = true;
    }
    if (launcher.restartIncomplete) launcher.extractionDirectory.clear();
}

// Extract-only runs use a fixed directory next to the executable: setup.exe gets setup.exe.test.
// One that already exists is accepted, but extractionDirectoryMade is set only when this run
// created it.
std::optional<RunEnd> makeExtractionDirectory() {
    if (launcher.extractAndExit) {
        launcher.extractionDirectory = modulePathNarrow() + ".test";
        logInfo(L"Extracted dir: %S", launcher.extractionDirectory.c_str());
        if (CreateDirectoryA(launcher.extractionDirectory.c_str(), nullptr)) {
            launcher.extractionDirectoryMade = true;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            logInfo(L"Could not create dir %S (%d)", launcher.extractionDirectory.c_str(), GetLastError());
            return fatalEndInternal(InternalError::extractOnlyDirectory);
        }
        return std::nullopt;
    }
    DirectoryResult created = createExtractionDirectory(configInt(Key::tempDirLongNames) != 0, launcher.extractionDirectory);
    if (created == DirectoryResult::created) launcher.extractionDirectoryMade = true;
    return endForDirectory(created);
}

std::optional<RunEnd> extractEmbeddedFiles() {
    // Must come first: the change of directory and the target paths in extractFiles both use the
    // path it sets.
    if (std::optional<RunEnd> end = makeExtractionDirectory()) return end;
    setNativeLibraryPath();
    changeToExtractionDirectory();
    ExtractionOutcome outcome = extractFiles();
    // Gives the cancel its own handling before endForExtraction looks at the result.
    if (outcome.result == extractCancelled) workCheckpoint();
    return endForExtraction(outcome);
}

// Sets runtimeIncluded from what lies in the current directory. A reused directory may hold the
// runtime already unpacked as jre, so that is looked for when the archive is gone. The manual
// switch overrides both findings.
void detectShippedRuntime(bool reusedRestart) {
    std::string archive = absoluteInCurrentDirectory("jre.tar.gz");
    logInfo(L"Full JRE path: %S", archive.c_str());
    launcher.runtimeIncluded = fileExists(archive);
    if (!launcher.runtimeIncluded && reusedRestart) {
        logInfo(L"Checking restart JRE: %S", archive.c_str());
        std::string unpacked = absoluteInCurrentDirectory("jre");
        logInfo(L"Checking extracted JRE: %S", unpacked.c_str());
        launcher.runtimeIncluded = fileExists(unpacked);
    }
    logInfo(launcher.runtimeIncluded ? L"JRE included" : L"No JRE included");
    if (launcher.manualRuntime && launcher.runtimeIncluded) {
        logInfo(L"Included JRE not used because of manual switch");
        launcher.runtimeIncluded = false;
    }
}

// The driver's bar: the check ends at 100 and the runtime's unpacking at 200,
// which the downloaded archive, unpacked without a size to measure, keeps for
// the download. A dialog opened only for the download has the bar to itself.
constexpr ProgressSpan driverDownloadBar{100, 200};
constexpr ProgressSpan ownDownloadBar{0, 100};

std::optional<RunEnd> provideRuntime(HWND window, ProgressSpan bar) {
    RuntimeProvision provision = provideRuntimeByDownload(window, bar);
    if (provision == RuntimeProvision::cancelled) {
        logInfo(L"Canceled installer");
        setInstallMarkers(false, true, true);
    }
    return endForProvision(provision);
}

DWORD WINAPI downloadThread(void* window) {
    // Ended here, on the hosting dialog's thread, so that a box keeps the dialog as its owner.
    if (std::optional<RunEnd> end = provideRuntime(static_cast<HWND>(window), ownDownloadBar))
        endRun(*end, static_cast<HWND>(window));
    // Reached when provideRuntime gave no end: chooseRuntime then goes on after the dialog.
    return 0;
}

// Settles where the runtime comes from; an empty result means the run goes on. Without a shipped
// runtime an installed one is searched, unless the manual switch is set, and a download comes
// next. With a shipped one the search happens only if the configuration prefers installed
// runtimes.
std::optional<RunEnd> chooseRuntime(HWND window) {
    bool preferInstalled = configInt(Key::preferInstalledRuntime) != 0;
    if (!launcher.runtimeIncluded) {
        setInstallMarkers(true, window != nullptr, true);
        if (!launcher.manualRuntime) {
            RuntimeLoad load = LoadDLL(false, nullptr, false);
            if (load == RuntimeLoad::loaded) return std::nullopt;
            // Some results of the search end the run here; the others lead on to the download.
            if (std::optional<RunEnd> end = endForRuntimeLoad(load)) return end;
            workCheckpoint();  // a cancel during the search opens no dialog and downloads nothing
        }
        // A quiet run has nobody to ask, so it downloads only when the configuration allows that,
        // and otherwise ends with a line on standard output.
        if (launcher.quietMode) {
            if (configInt(Key::downloadWithoutAsking) != 0) {
                writeStdout("No JRE found. Trying to download.\n");
                return provideRuntime(window, driverDownloadBar);
            }
            logError(L"No JRE found");
            writeStdout("No JRE found. Aborting.\n");
            setInstallMarkers(false, true, true);
            return endWithoutRuntime();
        }
        if (window) return provideRuntime(window, driverDownloadBar);
        // The dialog that hosts the download: its cancel ends the run as a cancel.
        if (std::optional<RunEnd> end = endForProgressDialog(showProgressDialog(downloadThread))) return end;
    } else if (preferInstalled) {
        setInstallMarkers(true, window != nullptr, true);
        RuntimeLoad load = LoadDLL(false, nullptr, false);
        if (std::optional<RunEnd> end = endForRuntimeLoad(load)) return end;
        // Clearing the flag makes runInstallation skip the shipped runtime, since an installed one
        // is already loaded.
        if (load == RuntimeLoad::loaded)
            launcher.runtimeIncluded = false;
        else
            setInstallMarkers(false, true, true);
    }
    return std::nullopt;
}

// Passes the runtime's home to unpackFile, so it may run only after a runtime has been settled.
std::optional<RunEnd> expandPackedFiles() {
    for (const std::string& name : embeddedFileNames(true)) {
        // The length is tested first because size() - 5 would wrap around for shorter names.
        // lib.jar.pack passes, lib.jar is skipped.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pack") != 0) continue;
        logInfo(L"unpacking %S", name.c_str());
        if (std::optional<RunEnd> end = endForUnpack(unpackFile(getJvmHome(), launcher.extractionDirectory + "\\" + name)))
            return end;
    }
    return std::nullopt;
}

// Writes the position behind the last extracted file as decimal text into the current directory,
// which runInstallation has set to the extraction directory.
RunEnd writeUnextractedPosition() {
    FILE* out = fopen("unextracted.txt", "w");
    if (!out) {
        logError(L"Could not write file with unextracted position");
        return fatalEndInternal(InternalError::unextractedFile);
    }
    fputs(std::to_string(static_cast<int>(launcher.unextractedPosition)).c_str(), out);
    fclose(out);
    return endAfterExtractOnly();
}

// What the watchdog thread is started with; it frees it.
struct WatchdogStart {
    HWND window;
    int progressBase;  // where the bar stands when the VM launch begins
};

// Looks about ten times a second for a visible Java window, or for an install marker of 2, and
// then hides the progress window.
DWORD WINAPI watchForJavaWindow(void* param) {
    WatchdogStart start = *static_cast<WatchdogStart*>(param);
    delete static_cast<WatchdogStart*>(param);
    HWND window = start.window;
    // The progress dialog is itself a visible window of this process, so Java's makes two. In
    // wrapper mode there is no own dialog and one is enough.
    int threshold = launcher.wrapperMode ? 1 : 2;
    int position = start.progressBase;
    for (int counter = 0; countVisibleWindows(GetCurrentProcessId()) < threshold;) {
        if (readInstallMarker(true) == 2) break;
        ++counter;
        // About every half second the bar moves a quarter of the way from its base to 400. From
        // 200 it shows 250, 300 and 350 and then stays at 390, so it is never full while waiting.
        if (counter % 5 == 0) {
            position += (400 - start.progressBase) / 4;
            if (position > 390) position = 390;
            setProgressPosition(window, position);
        }
        // 2400 rounds of 100 ms are about four minutes. The test for equality is met once; if the
        // other conditions fail then, the wait goes on without a limit.
        if (counter == 2400 && readInstallMarker(true) == 1 && configInt(Key::noWatchdogTimeout) == 0) {
            logInfo(L"timeout");
            // Ended from this thread: the driver's thread waits for the VM and returns only when it ends.
            endRun(fatalEndMessage(Msg::javaWindowTimeout), window);
        }
        Sleep(100);
    }
    setInstallMarkers(false, true, false);
    logInfo(L"Java window visible");
    ShowWindow(window, SW_HIDE);
    return 0;
}

// The new thread owns start and frees it. If no thread could be created it is freed here, and the
// launch goes on without a watchdog.
void startWatchdog(HWND window, int progressBase) {
    auto* start = new WatchdogStart{window, progressBase};
    Handle watchdog(CreateThread(nullptr, 0, watchForJavaWindow, start, 0, nullptr));
    if (watchdog)
        SetThreadPriority(watchdog.get(), THREAD_PRIORITY_ABOVE_NORMAL);
    else
        delete start;
}

}  // namespace

// Runs with or without a window; a null one means no bar and no watchdog. The checkpoints between
// the long steps are where a cancel takes effect.
RunEnd runInstallation(HWND window) {
    logInfo(L"Starting work");
    if (window) {
        setProgressPosition(window, 1);
        // One scale serves the whole run: the check fills it to 100, the runtime up to 200 or 300,
        // and the watchdog takes it to 390.
        SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 400);
    }
    bool reusedRestart = false;
    int progressBase = 0;
    if (!launcher.languageRestart) {
        if (std::optional<RunEnd> end = endForIntegrity(verifyIntegrity(window))) return *end;
    } else {
        reuseRestartDirectory();
        reusedRestart = !launcher.restartIncomplete;
    }
    workCheckpoint();
    if (!reusedRestart)
        if (std::optional<RunEnd> end = extractEmbeddedFiles()) return *end;
    logInfo(L"Current working dir: %S", currentDirectory().c_str());
    // Looks up relative names, so it needs the current directory that the extraction, or the
    // restart, has left in place.
    detectShippedRuntime(reusedRestart);
    workCheckpoint();
    if (std::optional<RunEnd> end = chooseRuntime(window)) return *end;
    workCheckpoint();
    // Repeated so that the remaining steps work in the extraction directory whatever the runtime
    // search did to the current one.
    changeToExtractionDirectory();
    // A reused directory was already filled by the earlier run, so its runtime is only taken into
    // use and no .pack files are expanded.
    if (reusedRestart) {
        if (launcher.runtimeIncluded)
            if (std::optional<RunEnd> end = endForShippedRuntime(useShippedRuntime(), tempDirectoryRelaxed())) return *end;
    } else {
        int pack200 = configInt(Key::pack200Runtime);
        // Tells the watchdog where the bar stands: 300 after a shipped pack200 runtime, 200 after
        // a plain one, 100 when only the check has moved it.
        progressBase = launcher.runtimeIncluded ? (pack200 != 0 ? 300 : 200) : 100;
        if (launcher.runtimeIncluded) {
            ShippedOutcome shipped = unpackShippedRuntime(window);
            workCheckpoint();  // a cancel cuts the unpacking short: that is no failure
            if (std::optional<RunEnd> end = endForShippedRuntime(shipped, tempDirectoryRelaxed())) return *end;
        }
        if (std::optional<RunEnd> end = expandPackedFiles()) return *end;
    }
    workCheckpoint();
    if (launcher.extractAndExit) return writeUnextractedPosition();
    // Must start before the launch, which keeps this thread until the VM ends.
    if (window) startWatchdog(window, progressBase);
    setInstallMarkers(true, window != nullptr, true);
    workLaunchBegins();
    ArgumentList arguments;
    // Split afresh from the process's command line, so options that the start-up pass erased from
    // its own list are present here.
    splitCommandLine(GetCommandLineW(), arguments);
    // An installer packed with splash images shows one while the Java side starts.
    LaunchOutcome launch = launchJavaProgram(arguments, true, hasSplashImage(), 1);
    if (!launch.started && launch.message == 0) logError(L"Could not start JVM");
    return endForLaunch(launch);
}
