// Pack200-compressed jars ("x.jar.pack") turned back into jars with the
// runtime's own unpack200.
#pragma once

#include <string>

enum class UnpackResult { unpacked, noPackedFile, cannotStart };

// Expands every packed jar in home's "lib" and "lib\ext" whose jar is
// missing; false when unpack200 could not be started.
bool expandRuntimeDirectory(const std::string& home);
// Runs home's unpack200 on one packed file, then deletes it.
UnpackResult unpackFile(const std::string& home, const std::string& packedPath);
