/*
 * Takes the process from its entry to the end of the run. launcherMain handles the internal modes
 * named at the start of the argument text, then splits the full command line, lets
 * startupOptionPass take out its own options and turns the remaining switches into fields of the
 * shared launcher state. Then it claims the instance and runs the installation, either directly on
 * its own thread or on a second one behind the progress dialog. The log must be started first,
 * since almost every later step writes to it.
 */
#include "startup/Entry.h"

#include <windows.h>

#include <vector>

#include "resource.h"
#include "base/ConfigStore.h"
#include "startup/AppendedData.h"
#include "ConfigKeys.h"
#include "base/CommandLine.h"
#include "startup/DeferredDeletion.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "startup/InstallationDriver.h"
#include "base/Paths.h"
#include "startup/ProcessEnvironment.h"
#include "startup/RunEnd.h"
#include "startup/SingleInstance.h"
#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "natives/NativeRegistration.h"

namespace {

// Text may go on after the prefix: "__fvn_msi1234" matches "__fvn_msi". A text shorter than the
// prefix differs at its terminating zero and gives false.
bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Takes the argument after the first -temp or /temp as the temp directory. A usable pair stays in
// the list; an unusable one is erased, so later readers of the list do not meet it.
void useManualTempDir(ArgumentList& list) {
    auto it = list.begin();
    while (it != list.end() && *it != L"-temp" && *it != L"/temp") ++it;
    if (it == list.end()) return;
    if (it + 1 == list.end() || (it + 1)->empty()) {
        list.erase(it);
        return;
    }
    // Absolute now: the driver changes into the extraction directory and
    // would resolve a relative one again from inside it.
    std::wstring wide = absoluteWide(*(it + 1));
    std::string narrow;
    bool usable = probeDirectoryWide(wide, false, true);
    if (usable) {
        bool clean = false;
        narrow = toNarrow(wide, &clean);
        // When the conversion is not clean or the narrow path fails its probe, the short 8.3 form
        // gets a second try, and that probe alone decides.
        if (!clean || !probeDirectory(narrow, false, true, false)) {
            narrow = toNarrow(shortPathWide(wide), &clean);
            usable = probeDirectory(narrow, false, true, false);
        }
    }
    if (usable) {
        launcher.manualTempDirWide = wide;
        launcher.manualTempDirNarrow = narrow;
        logInfo(L"Using manual temp dir %s (%S)", wide.c_str(), narrow.c_str());
        return;
    }
    logInfo(L"Manual temp dir not usable %s (%S)", wide.c_str(), narrow.c_str());
    // Removes option and value together; it + 2 stays inside the list because a missing value has
    // returned above.
    list.erase(it, it + 2);
}

// Keeps the log and offers to show it. A refusal or a failed start of Explorer just returns, so
// the run goes on either way.
void offerLogLocation() {
    keepLog();
    std::wstring logName = logFileName();
    std::wstring text = formatText(
        L"The following log file will be created:\n\n%s\n\nDo you want to open an Explorer window?", logName.c_str());
    if (MessageBoxW(nullptr, text.c_str(), launcher.productWord.c_str(), MB_YESNO) != IDYES) return;
    wchar_t shortName[MAX_PATH] = {}, windows[MAX_PATH] = {};
    GetShortPathNameW(logName.c_str(), shortName, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    // Quoted: without 8.3 names the path keeps its blanks.
    std::wstring command = formatText(L"%s\\explorer.exe /select,\"%s\"", windows, shortName[0] ? shortName : logName.c_str());
    logInfo(L"calling %s", command.c_str());
    // CreateProcessW may write into its command line, so it gets a writable, zero-terminated copy.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi)) {
        logInfo(L"could not open explorer window %d", GetLastError());
        return;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// The run ends on the driver's thread, while the progress dialog still owns its box.
DWORD WINAPI runInstallationThread(void* window) {
    return endRun(runInstallation(static_cast<HWND>(window)), static_cast<HWND>(window));
}

}  // namespace

const SystemFunction<decltype(&AttachConsole)> attachToConsole{L"kernel32.dll", "AttachConsole"};

// A denied access counts as success because Windows reports it when the process already has a
// console, as when -console follows -c. A new console is allocated only where AttachConsole cannot
// be found; a parent without a console gives false.
bool attachConsole() {
    launcher.consoleAttached = true;
    if (attachToConsole) return attachToConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
    return AllocConsole() != FALSE;
}

const SystemFunction<BOOL(WINAPI*)(DWORD)> setDefaultDllDirectories{L"kernel32.dll", "SetDefaultDllDirectories"};

// Limits later DLL loads by name to System32 and explicitly added directories, leaving out the
// program's own directory. Modules already loaded are not affected, so launcherMain calls this
// before it preloads libraries.
void restrictDllSearch() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;  // the 148-byte structure
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // If this fails, the version stays 0.0 and the restriction is still applied.
    GetVersionExA(&version);
#pragma GCC diagnostic pop
    // Vista's implementation of the restricted search is unreliable.
    if (version.dwMajorVersion == 6 && version.dwMinorVersion == 0) return;
    if (setDefaultDllDirectories) {
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
        logInfo(L"restrict DLL directories");
    }
}

const SystemFunction<void(WINAPI*)()> initControls{fromCommonControls, "InitCommonControls"};

void initCommonControls() {
    if (initControls) initControls();
}

void registerDialogClass() {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = DefDlgProcW;
    // DefDlgProcW keeps its dialog data in these extra bytes; a class that uses it must reserve
    // them.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = launcher.instanceHandle;
    wc.hIcon = LoadIconW(launcher.instanceHandle, MAKEINTRESOURCEW(IDI_APPLICATION_ICON));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one, which Windows accepts in place of a brush handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"MyDialogClass";
    RegisterClassW(&wc);
}

// Edits the caller's list in place, so the switch loop never sees what is taken out here. The log
// option counts only directly behind the program name.
void startupOptionPass(ArgumentList& list) {
    launcher.extractionDirectory.clear();
    if (list.size() > 1) {
        const std::wstring& first = list[1];
        if (first == L"-create-fvn-log" || first == L"-create-mkr-log" || first == L"/create-fvn-log" ||
            first == L"/create-mkr-log") {
            list.erase(list.begin() + 1);
            launcher.createLogRequested = true;
        }
    }
    useManualTempDir(list);
    AppendedDataResult data = readAppendedData(list);
    // Shown in a box whatever the switches say: they are handled only after this.
    if (!data.failure.empty()) endRun(fatalEndText(data.failure), nullptr);
    launcher.localeTag = data.localeTag;
    setProductKind();
    reducePath();
    removeJavaOptionVariables();
    setWorkingDirectory();
    if (launcher.createLogRequested) offerLogLocation();
}

// Returns only from the reboot and deletion modes, or when the progress dialog leaves no end to
// carry out; the other paths finish in endRun. A null argumentText is treated as empty.
int launcherMain(HINSTANCE instance, const char* argumentText) {
    launcher.instanceHandle = instance;
    const char* args = argumentText ? argumentText : "";
    startLog(tempDirectoryWide(), modulePathWide());
    restrictDllSearch();
    preloadSystemLibraries();
    // The reboot mode needs exactly this text; the modes below test only a prefix.
    if (*args && strcmp(args, "__fvn_reboot") == 0) {
        runRebootMode();
        return 0;
    }
    if (startsWith(args, "__fvn_msi")) {
        // The decimal digits behind the nine-character prefix are a window handle: "__fvn_msi1234"
        // gives 0x4D2. Without digits the handle is null, but wrapper mode stays on.
        launcher.wrapperWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(args + 9, nullptr, 10)));
        // strtoul skips blanks and takes signs; only leading digits count here.
        if (!(args[9] >= '0' && args[9] <= '9')) launcher.wrapperWindow = nullptr;
        logInfo(L"msi wrapper %p", launcher.wrapperWindow);
        launcher.noOwnDialog = true;
        launcher.wrapperMode = true;
    }
    launcher.quietMode = false;
    if (startsWith(args, "__fvn_lang_restart")) {
        logInfo(L"language restart");
        launcher.languageRestart = true;
        launcher.quietMode = true;
    }
    if (startsWith(args, "__fvn_extract_and_exit")) {
        logInfo(L"extract and exit mode");
        launcher.extractAndExit = true;
    }
    ArgumentList list;
    splitCommandLine(GetCommandLineW(), list);
    // list[0] is the program, list[1] the mode and list[2] the list file. With fewer arguments the
    // run goes on as a normal start.
    if (startsWith(args, "__fvn_windel") && list.size() >= 3) return runDeletionMode(list[2]);

    startupOptionPass(list);

    launcher.integrityCheckEnabled = true;
    bool splash = false, console = false;
    for (const std::wstring& arg : list) {
        if (arg == L"-q") {
            launcher.quietMode = true;
            launcher.guiErrors = false;
        } else if (arg == L"-console") {
            console = attachConsole();
        } else if (arg == L"-splash") {
            splash = true;
        } else if (arg == L"-nocheck") {
            launcher.integrityCheckEnabled = false;
        } else if (arg == L"-c") {
            launcher.quietMode = true;
            launcher.guiErrors = false;
            // After a successful -console nothing is attached again; after a failed one -c tries
            // once more. Without a console a -c run ends with code 1.
            if (!console && !attachConsole()) {
                MessageBoxW(nullptr, L"Error: Could not allocate console.", L"ferrovane", MB_OK);
                endRun(endWithCode(1), nullptr);
            }
        } else if (arg == L"-manual" || arg == L"/manual") {
            launcher.manualRuntime = true;
        }
    }
    // A language restart does not claim the instance; another run that fails to get it ends with
    // code 0.
    if (!launcher.languageRestart && !claimInstance()) endRun(endWithCode(0), nullptr);
    launcher.instanceHandle = instance;
    if (!launcher.noOwnDialog && configInt(Key::noOwnDialog) != 0) launcher.noOwnDialog = true;
    logInfo(L"Init done");

    // -splash sends even a quiet run to the branch with the dialog, with quietMode still set.
    if (launcher.quietMode && !splash) {
        logInfo(L"Quiet installer.");
        endRun(runInstallation(nullptr), nullptr);
    } else {
        // Only the progress dialog needs the common controls: loading them
        // waits for Wine's desktop process (0.1 s), which a quiet run never needs.
        initCommonControls();
        registerDialogClass();
        if (launcher.noOwnDialog) {
            endRun(runInstallation(launcher.wrapperWindow), launcher.wrapperWindow);
        } else {
            // The installation thread ends the run itself. Only an end that comes from the dialog,
            // such as a cancel, is carried out here.
            if (std::optional<RunEnd> end = endForProgressDialog(showProgressDialog(runInstallationThread)))
                endRun(*end, nullptr);
        }
    }
    return 0;
}
