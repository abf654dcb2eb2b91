// The progress dialog and the one way failures reach the user: a message
// (box in GUI mode, console otherwise) followed by the exit routine.
#pragma once

#include <windows.h>

#include <string>

#include "base/InternalErrors.h"

// Work run on a thread started by the progress dialog, with the dialog as argument.
using DialogWork = DWORD(WINAPI*)(void* window);
// Shows dialog 103 modally without owner; returns the id that ended it.
INT_PTR showProgressDialog(DialogWork work);

void showError(const std::wstring& text);
// Run by showError before it shows anything; set by a higher layer (the
// splash screen closes itself there, so that no box hides behind it).
void setBeforeErrorHook(void (*hook)());
void showMessage(int key, const wchar_t* argument = nullptr);
void showMessageNarrowArg(int key, const char* argument);

[[noreturn]] void fatalText(const std::wstring& text);
[[noreturn]] void fatalMessage(int key);
[[noreturn]] void fatalMessageArg(int key, const wchar_t* argument = nullptr);
[[noreturn]] void fatalMessageNarrowArg(int key, const char* argument);
// Message 1009 with one of the codes of base/InternalErrors.h.
[[noreturn]] void fatalInternalError(const wchar_t* code);
// Removes the extraction directory (two levels) and ends the process at once.
[[noreturn]] void exitProcess(UINT code);

void emptyDirectory(const std::string& path, bool subDirectories);
void centerWindow(HWND window);
// Moves the progress bar (control 1001) of the dialog or wrapper window; nothing without one.
void setProgressPosition(HWND window, int position);
// A plain box owned by the given window (none: no owner), with the error icon.
void showErrorBox(HWND owner, int captionKey, int textKey);
