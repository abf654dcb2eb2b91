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

void changeToExtractionDirectory() {
    if (_chdir(launcher.extractionDirectory.c_str()) != 0)
        logError(L"Could not change working dir to %S (%d)", launcher.extractionDirectory.c_str(), GetLastError());
}

std::string absoluteInCurrentDirectory(const char* name) {
    char buf[2000];
    return _fullpath(buf, name, sizeof buf) ? std::string(buf) : std::string(name);
}

// A language-restart run reuses the directory of the run that restarted it
// when that run's files are complete.
void reuseRestartDirectory() {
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

void checkIntegrity(HWND window) {
    IntegrityOutcome outcome = verifyIntegrity(window);
    switch (outcome.result) {
    case IntegrityResult::intact: return;
    case IntegrityResult::dataFailure: fatalText(outcome.failure);
    case IntegrityResult::readFailed: fatalInternalError(InternalError::checksumRead);
    case IntegrityResult::damaged:
        // A damaged installer is reported in a box even in quiet mode: nothing
        // it says can be trusted, including where its console output should go.
        showErrorBox(window, Msg::installerTitle, Msg::installerDamaged);
        exitProcess(1);
    }
}

void makeExtractionDirectory() {
    if (launcher.extractAndExit) {
        launcher.extractionDirectory = modulePathNarrow() + ".test";
        logInfo(L"Extracted dir: %S", launcher.extractionDirectory.c_str());
        if (!CreateDirectoryA(launcher.extractionDirectory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            logInfo(L"Could not create dir %S (%d)", launcher.extractionDirectory.c_str(), GetLastError());
            fatalInternalError(InternalError::extractOnlyDirectory);
        }
        return;
    }
    switch (createExtractionDirectory(configInt(Key::tempDirLongNames) != 0, launcher.extractionDirectory)) {
    case DirectoryResult::created: return;
    case DirectoryResult::noTempDirectory: fatalMessage(Msg::noTempDirectory);
    case DirectoryResult::failed: fatalInternalError(InternalError::extractionDirectory);
    }
}

void extractEmbeddedFiles(HWND window) {
    makeExtractionDirectory();
    setNativeLibraryPath();
    changeToExtractionDirectory();
    ExtractionOutcome outcome = extractFiles();
    switch (outcome.result) {
    case extractOk: return;
    case extractCancelled: workCheckpoint(); return;
    case extractReadFailed: fatalText(outcome.failure);
    case extractCreateFailed: fatalInternalError(InternalError::extractedFile);
    default:
        if (!launcher.quietMode)
            showErrorBox(window, Msg::installerTitle, outcome.result == extractTargetFailed ? Msg::diskFull : Msg::installerDamaged);
        exitProcess(1);
    }
}

// The runtime steps' ways out that end the run.
void requireRuntime(RuntimeLoad load) {
    if (load == RuntimeLoad::unpack200Failed) fatalInternalError(InternalError::unpack200);
}

void requireShippedRuntime(const ShippedOutcome& outcome) { endUnlessShippedRuntimeUsable(outcome, tempDirectoryRelaxed()); }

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

void provideRuntimeOrExit(HWND window, ProgressSpan bar) {
    switch (provideRuntimeByDownload(window, bar)) {
    case RuntimeProvision::cancelled:
        setInstallMarkers(false, true, true);
        exitProcess(1);
    case RuntimeProvision::noInternetFunctions: fatalMessage(Msg::noInternetFunctions);
    case RuntimeProvision::downloadFailed: fatalMessage(Msg::downloadFailed);
    default: return;
    }
}

DWORD WINAPI downloadThread(void* window) {
    provideRuntimeOrExit(static_cast<HWND>(window), ownDownloadBar);
    return 0;
}

void chooseRuntime(HWND window) {
    bool preferInstalled = configInt(Key::preferInstalledRuntime) != 0;
    if (!launcher.runtimeIncluded) {
        setInstallMarkers(true, window != nullptr, true);
        if (!launcher.manualRuntime) {
            RuntimeLoad load = LoadDLL(false, nullptr, false);
            requireRuntime(load);
            if (load == RuntimeLoad::loaded) return;
        }
        if (launcher.quietMode) {
            if (configInt(Key::downloadWithoutAsking) != 0) {
                writeStdout("No JRE found. Trying to download.\n");
                provideRuntimeOrExit(window, driverDownloadBar);
                return;
            }
            logError(L"No JRE found");
            writeStdout("No JRE found. Aborting.\n");
            setInstallMarkers(false, true, true);
            // Not the exit routine: the extracted files stay for the caller, and
            // exit handlers (the log's deletion) run as at a normal end.
            exit(83);
        }
        if (window)
            provideRuntimeOrExit(window, driverDownloadBar);
        else
            showProgressDialog(downloadThread);
    } else if (preferInstalled) {
        setInstallMarkers(true, window != nullptr, true);
        RuntimeLoad load = LoadDLL(false, nullptr, false);
        requireRuntime(load);
        if (load == RuntimeLoad::loaded)
            launcher.runtimeIncluded = false;
        else
            setInstallMarkers(false, true, true);
    }
}

void expandPackedFiles() {
    for (const std::string& name : embeddedFileNames(true)) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pack") != 0) continue;
        logInfo(L"unpacking %S", name.c_str());
        if (unpackFile(getJvmHome(), launcher.extractionDirectory + "\\" + name) == UnpackResult::cannotStart)
            fatalInternalError(InternalError::unpack200);
    }
}

void writeUnextractedPosition() {
    FILE* out = fopen("unextracted.txt", "w");
    if (!out) {
        logError(L"Could not write file with unextracted position");
        fatalInternalError(InternalError::unextractedFile);
    }
    fputs(std::to_string(static_cast<int>(launcher.unextractedPosition)).c_str(), out);
    fclose(out);
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
}

// What the watchdog thread is started with; it frees it.
struct WatchdogStart {
    HWND window;
    int progressBase;  // where the bar stands when the VM launch begins
};

DWORD WINAPI watchForJavaWindow(void* param) {
    WatchdogStart start = *static_cast<WatchdogStart*>(param);
    delete static_cast<WatchdogStart*>(param);
    HWND window = start.window;
    int threshold = launcher.wrapperMode ? 1 : 2;
    int position = start.progressBase;
    for (int counter = 0; countVisibleWindows(GetCurrentProcessId()) < threshold;) {
        if (readInstallMarker(true) == 2) break;
        ++counter;
        if (counter % 5 == 0) {
            position += (400 - start.progressBase) / 4;
            if (position > 390) position = 390;
            setProgressPosition(window, position);
        }
        if (counter == 2400 && readInstallMarker(true) == 1 && configInt(Key::noWatchdogTimeout) == 0) {
            logInfo(L"timeout");
            fatalMessage(Msg::javaWindowTimeout);
        }
        Sleep(100);
    }
    setInstallMarkers(false, true, false);
    logInfo(L"Java window visible");
    ShowWindow(window, SW_HIDE);
    return 0;
}

void startWatchdog(HWND window, int progressBase) {
    auto* start = new WatchdogStart{window, progressBase};
    Handle watchdog(CreateThread(nullptr, 0, watchForJavaWindow, start, 0, nullptr));
    if (watchdog)
        SetThreadPriority(watchdog.get(), THREAD_PRIORITY_ABOVE_NORMAL);
    else
        delete start;
}

}  // namespace

DWORD runInstallation(HWND window) {
    logInfo(L"Starting work");
    if (window) {
        setProgressPosition(window, 1);
        SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 400);
    }
    bool reusedRestart = false;
    int progressBase = 0;
    if (!launcher.languageRestart) {
        checkIntegrity(window);
    } else {
        reuseRestartDirectory();
        reusedRestart = !launcher.restartIncomplete;
    }
    workCheckpoint();
    if (!reusedRestart) extractEmbeddedFiles(window);
    logInfo(L"Current working dir: %S", currentDirectory().c_str());
    detectShippedRuntime(reusedRestart);
    workCheckpoint();
    chooseRuntime(window);
    workCheckpoint();
    changeToExtractionDirectory();
    if (reusedRestart) {
        if (launcher.runtimeIncluded) requireShippedRuntime(useShippedRuntime());
    } else {
        int pack200 = configInt(Key::pack200Runtime);
        progressBase = launcher.runtimeIncluded ? (pack200 != 0 ? 300 : 200) : 100;
        if (launcher.runtimeIncluded) {
            ShippedOutcome shipped = unpackShippedRuntime(window);
            workCheckpoint();  // a cancel cuts the unpacking short: that is no failure
            requireShippedRuntime(shipped);
        }
        expandPackedFiles();
    }
    workCheckpoint();
    if (launcher.extractAndExit) writeUnextractedPosition();
    if (window) startWatchdog(window, progressBase);
    setInstallMarkers(true, window != nullptr, true);
    workLaunchBegins();
    ArgumentList arguments;
    splitCommandLine(GetCommandLineW(), arguments);
    // An installer packed with splash images shows one while the Java side starts.
    LaunchOutcome launch = launchJavaProgram(arguments, true, hasSplashImage(), 1);
    if (launch.started) return 0;
    switch (launch.message) {
    case 0:
        logError(L"Could not start JVM");
        fatalMessageArg(Msg::vmNotStarted);
    case Msg::variableUndefined:
    case Msg::pathEntryMissing: fatalMessageNarrowArg(launch.message, launch.argument.c_str());
    default: fatalMessage(launch.message);
    }
}

void endUnlessShippedRuntimeUsable(const ShippedOutcome& outcome, bool tempDirRelaxed) {
    switch (outcome.result) {
    case ShippedResult::loaded: return;
    case ShippedResult::unpack200Failed: fatalInternalError(InternalError::unpack200);
    case ShippedResult::notLoaded:
        // A runtime that fails from a directory the relaxed search accepted most
        // likely failed for lack of a proper temporary directory.
        if (tempDirRelaxed) fatalMessage(Msg::noTempDirectory);
        fatalText(outcome.text);
    case ShippedResult::damaged:
    case ShippedResult::fileNotCreated: fatalText(outcome.text);
    }
}
