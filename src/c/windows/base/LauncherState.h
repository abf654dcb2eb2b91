// Process-wide state of one launcher run. Every field is written by the
// start-up code before the threads that read it exist, or written once;
// each says who writes it and who reads it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

using ArgumentList = std::vector<std::wstring>;

struct LauncherState {
    // Mode flags. Written by the entry (internal modes, switches, key 2001);
    // read by the driver, the dialogs, the exit routine and the VM launch.
    bool quietMode = false;
    bool guiErrors = true;           // also key 107 while the appended data is read
    bool noOwnDialog = false;
    bool wrapperMode = false;        // read by the watchdog too
    HWND wrapperWindow = nullptr;
    bool languageRestart = false;    // read by the markers, environment and exit routine too
    bool extractAndExit = false;
    bool integrityCheckEnabled = true;  // read by the integrity check
    bool manualRuntime = false;
    bool consoleAttached = false;    // read by console output
    bool createLogRequested = false;
    // "-temp": written by the entry, read by the temporary directory search.
    std::wstring manualTempDirWide;
    std::string manualTempDirNarrow;
    HINSTANCE instanceHandle = nullptr;  // the entry; read by the dialogs

    // Product kind (first character of key 2001) and its word: written by the
    // environment step, read by the entry's prompts and the VM launch.
    char launcherKind = 0;
    std::wstring productWord = L"ferrovane";

    // The language whose messages apply ("de_CH"): written by the entry from
    // the appended data's reading, read by the VM option assembly.
    std::string localeTag;

    // Positions in the executable: where the embedded files start (written by
    // the appended data's reading, read by extraction) and where they end
    // (written by extraction, read by the driver and the VM launch).
    DWORD dataOffset = 0;
    DWORD unextractedPosition = 0;

    // The directory of the embedded files: written by the driver, read by
    // extraction, the runtime search, expansion, the VM launch and the exit
    // routine, which removes it.
    std::string extractionDirectory;
    // This run made the directory: only then do a cancel and the exit routine
    // remove it (a language restart reuses the earlier run's, extract-and-exit
    // mode may find its own there already).
    bool extractionDirectoryMade = false;

    // Driver results: written and read by the driver; restartIncomplete also
    // by the VM launch.
    bool restartIncomplete = false;
    bool runtimeIncluded = false;

    // Owner of error boxes: the progress dialog while it exists (the dialogs).
    HWND errorParentWindow = nullptr;
    // Written by the single-instance step, read by the VM launch.
    std::string instanceName;
};

extern LauncherState launcher;
