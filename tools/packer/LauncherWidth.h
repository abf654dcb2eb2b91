// The processor width of a launcher: 32-bit launcher.exe loads 32-bit Java
// runtimes, 64-bit launcher64.exe loads 64-bit ones.
#pragma once

#include <cstdint>

#include "FileIo.h"

// 32 for an i386 PE32 image, 64 for an AMD64 PE32+ image, 0 for anything
// else. The headers must already have passed readPeLayout.
int peImageWidth(ByteReader& reader);

// The launcher's file name for a width (32 or 64).
const char* launcherFileName(int width);
// The PE machine of a launcher (and of the runtimes it loads) of a width.
uint16_t launcherMachine(int width);
