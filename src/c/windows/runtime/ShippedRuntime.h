// The runtime shipped as "jre.tar.gz" in the installer: unpacking and using
// it, and the untar that drives the stream, the tar reader and the writers.
#pragma once

#include <windows.h>

#include <string>

#include "runtime/Pack200.h"

enum class ShippedResult { loaded, damaged, fileNotCreated, notLoaded, unpack200Failed };
// text: what the user is to see when no runtime could be used.
struct ShippedOutcome {
    ShippedResult result = ShippedResult::loaded;
    std::wstring text;
};

// Unpacks "jre.tar.gz" into "jre", expands packed jars and loads the runtime.
ShippedOutcome unpackShippedRuntime(HWND window);
// Loads the runtime in "jre", else any runtime the search finds.
ShippedOutcome useShippedRuntime();

struct UntarResult {
    bool success = false;
    std::wstring fileNotCreated;  // the text naming a file that could not be created
    bool cancelled = false;       // the progress dialog was cancelled: it stopped early
};
// Unpacks a gzip-compressed tar archive into an existing directory. With a
// window the progress bar moves from 100 to 200 as the uncompressed position
// nears total bytes.
UntarResult untar(const std::string& archive, const std::string& destination, HWND window, int total);
