// One named semaphore per launcher process, derived from the launcher's path:
// numbered names normally, one name in single-instance mode.
#pragma once

#include <windows.h>

// In single-instance mode a second process brings the first one forward and ends (exit code 0).
void claimInstance();
void bringProcessWindowsToFront(DWORD processId, bool restore);
int countVisibleWindows(DWORD processId);
