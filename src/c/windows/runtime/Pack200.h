// Pack200-compressed jars ("x.jar.pack") turned back into jars with the
// runtime's own unpack200.
#pragma once

#include <string>

// Expands every packed jar in home's "lib" and "lib\ext" whose jar is missing.
void expandRuntimeDirectory(const std::string& home);
// Runs home's unpack200 on one packed file, then deletes it. 0 when unpack200
// ran, 1 when there is no such packed file; a missing unpack200 is fatal.
int unpackFile(const std::string& home, const std::string& packedPath);
