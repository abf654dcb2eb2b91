// The locate-or-download dialog (resource 104) and its Locate action.
#pragma once

#include <windows.h>

// IDD 104 owned by the window: returns 1004 (Download), 1005 (a runtime was
// located and loaded) or IDCANCEL (the user gave up).
INT_PTR showLocateDialog(HWND owner, bool downloadOffered);
// Lets the user choose a java.exe; true when LoadDLL accepted and loaded it.
bool locateRuntime(HWND dialog);
