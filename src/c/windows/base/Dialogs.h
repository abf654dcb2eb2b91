// The progress dialog and the one way failures reach the user: a message
// (box in GUI mode, console otherwise) followed by the exit routine.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

#include "base/InternalErrors.h"

// Work run on a thread started by the progress dialog, with the dialog as
// argument; the dialog ends when the work returns.
using DialogWork = DWORD(WINAPI*)(void* window);
// What showProgressDialog returns when the work returned; 1 and 2 are a cancel
// (the OK and Cancel ids), -1 that no dialog could be made.
constexpr INT_PTR progressWorkDone = 0;
// Shows dialog 103 modally without owner; returns the id that ended it.
INT_PTR showProgressDialog(DialogWork work);

// A cancel of the progress dialog: the driver stops at its next checkpoint
// (workCheckpoint, and workLaunchBegins before the VM launch), then
// endCancelledWork removes the whole extraction directory; the entry then
// ends as at a normal end. Long steps ask workCancelled to stop early.
bool workCancelled();
void workCheckpoint();
void workLaunchBegins();
// On the main thread after the dialog ended by a cancel: waits for the work
// to stop and removes the extraction directory if this run made it; leaves
// it when the VM launch had already begun.
void endCancelledWork();

void showError(const std::wstring& text);
// Run by showError before it shows anything; set by a higher layer (the
// splash screen closes itself there, so that no box hides behind it).
void setBeforeErrorHook(void (*hook)());
void showMessage(int key, const wchar_t* argument = nullptr);
void showMessageNarrowArg(int key, const char* argument);
// A narrow text as a message's "{0}" argument, cut to the value buffer.
std::wstring narrowMessageArgument(const std::string& argument);

[[noreturn]] void fatalText(const std::wstring& text);
[[noreturn]] void fatalMessage(int key);
// Removes the extraction directory (two levels) unless this run did not make
// it or is a language restart, and ends the process at once.
[[noreturn]] void exitProcess(UINT code);

// Logs the exception and ends through the fatal path ("Internal Error: out of memory").
[[noreturn]] void fatalException(const std::exception& e);
// From now on a C++ exception that nothing catches (an allocation that
// failed) ends the run through fatalException instead of an abort. Above the
// natives and this layer the launcher is compiled without exception tables,
// so an exception thrown there reaches the terminate handler at once.
void endUncaughtExceptionsFatally();

void emptyDirectory(const std::string& path, bool subDirectories);
void centerWindow(HWND window);
// Moves the progress bar (control 1001) of the dialog or wrapper window; nothing without one.
void setProgressPosition(HWND window, int position);
// A plain box owned by the given window (none: no owner), with the error icon.
void showErrorBox(HWND owner, int captionKey, int textKey);
