// The window of the console this process is attached to.
#pragma once

#include <windows.h>

// Found once per process (null without a console): the console is given a
// unique title for a moment and the window with that title is looked up,
// which works on systems older than the documented lookup.
HWND ownConsoleWindow();
