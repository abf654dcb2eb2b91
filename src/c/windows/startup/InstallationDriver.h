// The start-up sequence of one run: integrity, extraction directory, files,
// the Java runtime, the VM launch; plus the start-up markers and the watchdog.
#pragma once

#include <windows.h>

#include "startup/RunEnd.h"

// Runs the sequence up to the VM launch's return and says how the run ends;
// the caller carries that out with endRun.
RunEnd runInstallation(HWND window);
