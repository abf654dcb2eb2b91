// The window of the console this process is attached to.
#pragma once

#include <windows.h>

#include <vector>

// Found once per process (null without a console): the console is given a
// unique title for a moment and the window with that title is looked up,
// which works on systems older than the documented lookup.
HWND ownConsoleWindow();

// The visible top-level windows of a process in the system's order, without
// the excluded one (a console, which does not count as the program's window).
std::vector<HWND> visibleWindowsOf(DWORD processId, HWND excluded);
