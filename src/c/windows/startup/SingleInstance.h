// One named semaphore per launcher process, derived from the launcher's path:
// numbered names normally, one name in single-instance mode.
#pragma once

#include <windows.h>

// False in single-instance mode when another process holds the name: that
// one has been brought forward, and this run is to end (exit code 0).
bool claimInstance();
void bringProcessWindowsToFront(DWORD processId, bool restore);
int countVisibleWindows(DWORD processId);
