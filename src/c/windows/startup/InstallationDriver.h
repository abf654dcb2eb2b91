// The start-up sequence of one run: integrity, extraction directory, files,
// the Java runtime, the VM launch; plus the start-up markers and the watchdog.
#pragma once

#include <windows.h>

#include <string>

// Returns 0 once the VM launch has returned; every failure ends the process.
DWORD runInstallation(HWND window);
void writeStdout(const std::string& text);
void setInstallMarkers(bool set, bool perProcess, bool plain);
DWORD readInstallMarker(bool perProcess);
DWORD WINAPI watchForJavaWindow(void* window);
