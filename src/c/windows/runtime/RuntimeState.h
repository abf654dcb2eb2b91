// The runtime chosen for this run: written by the runtime search and the
// VM library loading, read by variable expansion and the VM launch.
#pragma once

#include <windows.h>

#include <string>

// Remembers the chosen runtime: its home is the java executable's directory
// followed by "..", as in C:\jre\bin\.. .
void setJvmHome(const std::string& javaExecutable, const std::string& version);
bool runtimeChosen();
// "" before a runtime is chosen.
const std::string& getJvmHome();
const std::string& getJvmVersion();
// The JNI_CreateJavaVM entry found in the runtime's VM library.
void setCreateJavaVmEntry(FARPROC entry);
FARPROC getCreateJavaVmEntry();
// The directory the VM library was loaded from ("" before).
void setRuntimeBinDirectory(const std::wstring& directory);
const std::wstring& runtimeBinDirectory();
