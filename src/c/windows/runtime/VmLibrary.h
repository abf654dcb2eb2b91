// Loading a runtime's VM library ("jvm.dll") into this process, with the DLL
// search and PATH prepared so that its dependencies resolve.
#pragma once

#include <windows.h>

#include <string>

// The loaded library, or none; PATH and the DLL search are put back when none loads.
HMODULE tryLoadJvmDll(const std::string& exePath);
// Hands JNI_CreateJavaVM of the library to the VM state; false without a library or entry.
bool lookupCreateJavaVm(HMODULE library);
