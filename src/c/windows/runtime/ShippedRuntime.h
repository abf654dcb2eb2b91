// The runtime shipped as "jre.tar.gz" in the installer.
#pragma once

#include <windows.h>

#include <string>

#include "runtime/Pack200.h"

// Unpacks "jre.tar.gz" into "jre", expands packed jars and loads the runtime;
// a damaged archive is fatal.
bool unpackShippedRuntime(HWND window);
// Loads the runtime in "jre", else any runtime the search finds; fatal when none.
bool useShippedRuntime();
// Unpacks a gzip-compressed tar archive into an existing directory. With a
// window the progress bar moves from 100 to 200 as the uncompressed position
// nears total bytes.
bool untar(const std::string& archive, const std::string& destination, HWND window, int total);
