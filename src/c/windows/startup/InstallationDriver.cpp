#include "startup/InstallationDriver.h"

#include <commctrl.h>
#include <direct.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "resource.h"
#include "base/AppendedData.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "startup/Entry.h"
#include "startup/Extraction.h"
#include "startup/Integrity.h"
#include "launch/JavaVMLauncher.h"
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

constexpr wchar_t markerKey[] = L"SOFTWARE\\tarnwick\\mokru\\";
constexpr wchar_t markerName[] = L"InstallStarted";

std::wstring markerValueName(bool perProcess) {
    return perProcess ? formatText(L"%s_%d", markerName, GetCurrentProcessId()) : std::wstring(markerName);
}

void setInstallMarker(bool set, const std::wstring& name) {
    HKEY raw = nullptr;
    LONG opened = set ? RegCreateKeyExW(HKEY_CURRENT_USER, markerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr)
                      : RegOpenKeyExW(HKEY_CURRENT_USER, markerKey, 0, KEY_ALL_ACCESS, &raw);
    if (opened != ERROR_SUCCESS) return;
    RegKey key(raw);
    if (set) {
        DWORD one = 1;
        RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
        RegDeleteValueW(key.get(), name.c_str());
    }
}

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

void extractEmbeddedFiles(HWND window) {
    if (launcher.extractAndExit) {
        launcher.extractionDirectory = modulePathNarrow() + ".test";
        logInfo(L"Extracted dir: %S", launcher.extractionDirectory.c_str());
        if (!CreateDirectoryA(launcher.extractionDirectory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            logInfo(L"Could not create dir %S (%d)", launcher.extractionDirectory.c_str(), GetLastError());
            fatalMessageArg(Msg::internalError, L"70");
        }
    } else {
        createExtractionDirectory();
    }
    setNativeLibraryPath();
    changeToExtractionDirectory();
    int result = extractFiles();
    if (result != extractOk) {
        if (!launcher.quietMode)
            showErrorBox(window, Msg::installerTitle, result == extractTargetFailed ? Msg::diskFull : Msg::installerDamaged);
        exitProcess(1);
    }
}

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

// The user gave up in the locate-or-download dialog.
void provideRuntimeOrExit(HWND window) {
    if (provideRuntimeByDownload(window) != RuntimeProvision::cancelled) return;
    setInstallMarkers(false, true, true);
    exitProcess(1);
}

DWORD WINAPI downloadThread(void* window) {
    provideRuntimeOrExit(static_cast<HWND>(window));
    return 0;
}

void chooseRuntime(HWND window) {
    bool preferInstalled = configInt(Key::preferInstalledRuntime) != 0;
    if (!launcher.runtimeIncluded) {
        setInstallMarkers(true, window != nullptr, true);
        if (!launcher.manualRuntime && LoadDLL(false, nullptr, false)) return;
        if (launcher.quietMode) {
            if (configInt(Key::downloadWithoutAsking) != 0) {
                writeStdout("No JRE found. Trying to download.\n");
                provideRuntimeOrExit(window);
                return;
            }
            logError(L"No JRE found");
            writeStdout("No JRE found. Aborting.\n");
            setInstallMarkers(false, true, true);
            exit(83);
        }
        if (window)
            provideRuntimeOrExit(window);
        else
            showProgressDialog(downloadThread);
    } else if (preferInstalled) {
        setInstallMarkers(true, window != nullptr, true);
        if (LoadDLL(false, nullptr, false))
            launcher.runtimeIncluded = false;
        else
            setInstallMarkers(false, true, true);
    }
}

void expandPackedFiles() {
    for (const std::string& name : embeddedFileNames(true)) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pack") != 0) continue;
        logInfo(L"unpacking %S", name.c_str());
        unpackFile(getJvmHome(), launcher.extractionDirectory + "\\" + name);
    }
}

void writeUnextractedPosition() {
    FILE* out = fopen("unextracted.txt", "w");
    if (!out) {
        logError(L"Could not write file with unextracted position");
        fatalMessageArg(Msg::internalError, L"71");
    }
    fprintf(out, "%d", static_cast<int>(launcher.unextractedPosition));
    fclose(out);
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
}

}  // namespace

void writeStdout(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (launcher.consoleAttached && out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        FlushFileBuffers(out);
        return;
    }
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

void setInstallMarkers(bool set, bool perProcess, bool plain) {
    if (launcher.languageRestart) return;
    if (perProcess) setInstallMarker(set, markerValueName(true));
    if (plain) setInstallMarker(set, markerValueName(false));
}

DWORD readInstallMarker(bool perProcess) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, markerKey, 0, KEY_ALL_ACCESS, &raw) != ERROR_SUCCESS) return 0;
    RegKey key(raw);
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(key.get(), markerValueName(perProcess).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS)
        return 0;
    return value;
}

DWORD WINAPI watchForJavaWindow(void* param) {
    HWND window = static_cast<HWND>(param);
    int threshold = launcher.wrapperMode ? 1 : 2;
    int position = launcher.progressBase;
    for (int counter = 0; countVisibleWindows(GetCurrentProcessId()) < threshold;) {
        if (readInstallMarker(true) == 2) break;
        ++counter;
        if (counter % 5 == 0) {
            position += (400 - launcher.progressBase) / 4;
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

DWORD runInstallation(HWND window) {
    logInfo(L"Starting work");
    if (window) {
        setProgressPosition(window, 1);
        SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 400);
    }
    bool reusedRestart = false;
    if (!launcher.languageRestart) {
        verifyIntegrity(window);
    } else {
        reuseRestartDirectory();
        reusedRestart = !launcher.restartIncomplete;
    }
    if (!reusedRestart) extractEmbeddedFiles(window);
    logInfo(L"Current working dir: %S", currentDirectory().c_str());
    detectShippedRuntime(reusedRestart);
    chooseRuntime(window);
    changeToExtractionDirectory();
    if (reusedRestart) {
        if (launcher.runtimeIncluded) useShippedRuntime();
    } else {
        int pack200 = configInt(Key::pack200Runtime);
        launcher.progressBase = launcher.runtimeIncluded ? (pack200 != 0 ? 300 : 200) : 100;
        if (launcher.runtimeIncluded) unpackShippedRuntime(window);
        expandPackedFiles();
    }
    if (launcher.extractAndExit) writeUnextractedPosition();
    if (window) {
        Handle watchdog(CreateThread(nullptr, 0, watchForJavaWindow, window, 0, nullptr));
        if (watchdog) SetThreadPriority(watchdog.get(), THREAD_PRIORITY_ABOVE_NORMAL);
    }
    setInstallMarkers(true, window != nullptr, true);
    ArgumentList arguments;
    splitCommandLine(GetCommandLineW(), arguments);
    if (!launchJavaProgram(arguments, true, false, nullptr)) {
        logError(L"Could not start JVM");
        fatalMessageArg(Msg::vmNotStarted);
    }
    return 0;
}
