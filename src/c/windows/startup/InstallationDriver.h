// The start-up sequence of one run: integrity, extraction directory, files,
// the Java runtime, the VM launch; plus the start-up markers and the watchdog.
#pragma once

#include <windows.h>

#include <string>

// What runInstallation returns when the progress dialog it opened to host
// the download was cancelled: the caller ends the run as a cancel.
constexpr DWORD installationCancelled = 1;
// Returns 0 once the VM launch has returned; every failure ends the process.
DWORD runInstallation(HWND window);

struct ShippedOutcome;
// Ends the run with the text that fits when the shipped runtime could not be used.
void endUnlessShippedRuntimeUsable(const ShippedOutcome& outcome, bool tempDirRelaxed);
