// What kind of Windows program a PE file is: its processor, DLL or program,
// subsystem, and the names it exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FileIo.h"

struct PeKind {
    uint16_t machine = 0;
    bool dll = false;
    bool executable = false;  // IMAGE_FILE_EXECUTABLE_IMAGE
    bool pe32Plus = false;
    uint16_t subsystem = 0;
};

constexpr uint16_t peMachineI386 = 0x14C;
constexpr uint16_t peMachineAmd64 = 0x8664;

// The kind, or none when the file is no PE image (no "MZ" and "PE" signatures
// or headers too short to say).
std::optional<PeKind> readPeKind(ByteReader& reader);

// "x86 (32-bit)", "x86-64 (64-bit)", "ARM64", ... or the machine number in hex.
std::string peMachineName(uint16_t machine);

// For example "a 64-bit DLL for x86-64 (64-bit)" or "a console program for x86 (32-bit)".
std::string describePeKind(const PeKind& kind);

// Whether the export directory names the function. Throws InputError when
// the directory points outside the file.
bool peExports(ByteReader& reader, const std::string& name);

// Why the file is not one of our launchers for the machine (a PE32 image for
// x86, PE32+ for x86-64): a Windows GUI program that exports
// "registerNatives", the entry the VM side calls. "" when it is; the text
// leaves out the path, which the caller adds. Throws InputError when the
// export directory points outside the file.
std::string launcherImageProblem(ByteReader& reader, uint16_t machine);
