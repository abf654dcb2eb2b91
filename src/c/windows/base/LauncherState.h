// Process-wide state of one launcher run. Written by the start-up code before
// the threads that read it exist, or written once.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

using ArgumentList = std::vector<std::wstring>;

struct LauncherState {
    // Mode flags from the command line and the configuration.
    bool quietMode = false;
    bool guiErrors = true;
    bool noOwnDialog = false;
    bool wrapperMode = false;
    HWND wrapperWindow = nullptr;
    bool languageRestart = false;
    bool extractAndExit = false;
    bool integrityCheckEnabled = true;
    bool manualRuntime = false;
    bool consoleAttached = false;
    bool createLogRequested = false;
    std::wstring manualTempDirWide;
    std::string manualTempDirNarrow;
    HINSTANCE instanceHandle = nullptr;

    // Product kind (first character of key 2001) and its word.
    char launcherKind = 0;
    std::wstring productWord = L"ferrovane";

    // Positions in the executable.
    DWORD dataOffset = 0;
    DWORD unextractedPosition = 0;

    // Directories.
    bool tempDirRelaxed = false;
    std::string extractionDirectory;

    // Driver results.
    bool restartIncomplete = false;
    bool runtimeIncluded = false;
    int progressBase = 0;

    HWND errorParentWindow = nullptr;
    std::string instanceName;
    std::wstring runtimeBinDirectory;
};

extern LauncherState launcher;
