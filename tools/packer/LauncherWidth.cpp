/*
 * Maps a PE image to its processor width, and a width to the launcher's file name and machine;
 * widths other than 64 get the 32-bit answers.
 */
#include "LauncherWidth.h"

#include "PeKind.h"

int peImageWidth(ByteReader& reader) {
    const std::optional<PeKind> kind = readPeKind(reader);
    if (!kind) return 0;
    if (kind->machine == peMachineI386 && !kind->pe32Plus) return 32;
    if (kind->machine == peMachineAmd64 && kind->pe32Plus) return 64;
    return 0;
}

const char* launcherFileName(int width) { return width == 64 ? "launcher64.exe" : "launcher.exe"; }

uint16_t launcherMachine(int width) { return width == 64 ? peMachineAmd64 : peMachineI386; }
