// The runtime shipped as "jre.tar.gz" in the installer.
#pragma once

#include <windows.h>

#include <string>

bool unpackShippedRuntime(HWND window);
bool useShippedRuntime();
// Expands one pack200 file with the runtime's unpack200; 0 on success.
int unpackFile(const std::string& home, const std::string& packedPath);
