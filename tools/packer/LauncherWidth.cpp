#include "LauncherWidth.h"

#include "AppendedFormat.h"
#include "PeKind.h"

namespace {

constexpr uint16_t pe32Magic = 0x10B;
constexpr uint16_t pe32PlusMagic = 0x20B;

}  // namespace

int peImageWidth(ByteReader& reader) {
    reader.seek(AppendedFormat::peHeaderPointerOffset);
    const uint64_t fileHeader = uint64_t{reader.uint32("PE header pointer")} + 4;
    reader.seek(fileHeader);
    const uint16_t machine = reader.uint16("Machine");
    reader.seek(fileHeader + AppendedFormat::peFileHeaderSize);
    const uint16_t magic = reader.uint16("optional header magic");
    if (machine == peMachineI386 && magic == pe32Magic) return 32;
    if (machine == peMachineAmd64 && magic == pe32PlusMagic) return 64;
    return 0;
}

const char* launcherFileName(int width) { return width == 64 ? "launcher64.exe" : "launcher.exe"; }

uint16_t launcherMachine(int width) { return width == 64 ? peMachineAmd64 : peMachineI386; }
