/*
 * Tells what a PE file is and whether it can serve as a launcher. readHeaders does the parsing for
 * both readPeKind and peExports, and gives nothing, not an exception, when a signature is missing.
 * peExports goes on through the first data directory to the export name table, turning RVAs into
 * file offsets with the section table. launcherImageProblem asks for the kind first and for the
 * export after that, and words the first mismatch as a text. The functions that read a file seek
 * before they read, so the reader's position at the call does not matter.
 */
#include "PeKind.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "AppendedFormat.h"

using namespace AppendedFormat;

namespace {

constexpr uint64_t characteristicsOffset = 18;  // within the file header
constexpr uint16_t executableImageFlag = 0x0002;
constexpr uint16_t dllFlag = 0x2000;
constexpr uint16_t pe32Magic = 0x10B;
constexpr uint16_t pe32PlusMagic = 0x20B;
constexpr uint64_t subsystemOffset = 68;  // within the optional header, PE32 and PE32+ alike
constexpr uint16_t subsystemGui = 2;
constexpr uint16_t subsystemConsole = 3;
// The export directory is entry 0, so its RVA comes straight after the count.
constexpr uint64_t pe32DirectoriesOffset = 92;  // NumberOfRvaAndSizes, then the entries
constexpr uint64_t pe32PlusDirectoriesOffset = 108;
constexpr uint64_t sectionVirtualSizeOffset = 8;
constexpr uint64_t sectionVirtualAddressOffset = 12;
// Name strings are short; a longer one is not the name looked for.
constexpr uint64_t maxExportNameBytes = 256;

// The first two are file offsets; the section table starts optionalSize bytes behind
// optionalHeader.
struct Headers {
    uint64_t fileHeader;
    uint64_t optionalHeader;
    uint16_t optionalSize;
    uint16_t sectionCount;
    PeKind kind;
};

std::optional<Headers> readHeaders(ByteReader& reader) {
    if (reader.size() < peHeaderPointerOffset + 4) return std::nullopt;
    reader.seek(0);
    if (reader.bytes(2, "DOS signature") != "MZ") return std::nullopt;
    reader.seek(peHeaderPointerOffset);
    const uint64_t peOffset = reader.uint32("PE header pointer");
    // Leaves room for the signature, the file header and the 2-byte magic, which covers the reads
    // below up to the magic. peOffset is 64 bits wide, so the sum cannot wrap.
    if (peOffset + 4 + peFileHeaderSize + 2 > reader.size()) return std::nullopt;
    reader.seek(peOffset);
    if (reader.bytes(4, "PE signature") != std::string("PE\0\0", 4)) return std::nullopt;
    Headers h{};
    h.fileHeader = peOffset + 4;
    h.optionalHeader = h.fileHeader + peFileHeaderSize;
    reader.seek(h.fileHeader);
    h.kind.machine = reader.uint16("Machine");
    h.sectionCount = reader.uint16("NumberOfSections");
    reader.seek(h.fileHeader + peOptionalSizeOffset);
    h.optionalSize = reader.uint16("SizeOfOptionalHeader");
    // Characteristics is the last field of the file header, so the reader moves on from here to
    // the optional header's magic without a seek.
    const uint16_t characteristics = reader.uint16("Characteristics");
    h.kind.dll = (characteristics & dllFlag) != 0;
    h.kind.executable = (characteristics & executableImageFlag) != 0;
    const uint16_t magic = reader.uint16("optional header magic");
    h.kind.pe32Plus = magic == pe32PlusMagic;
    // Subsystem stays 0 unless the magic is known and both the stated header size and the file
    // reach behind the field, 70 bytes in.
    if ((magic == pe32Magic || magic == pe32PlusMagic) && h.optionalSize >= subsystemOffset + 2 &&
        h.optionalHeader + subsystemOffset + 2 <= reader.size()) {
        reader.seek(h.optionalHeader + subsystemOffset);
        h.kind.subsystem = reader.uint16("Subsystem");
    }
    return h;
}

// The file offset of an RVA, through the section that maps it.
std::optional<uint64_t> fileOffsetOf(ByteReader& reader, const Headers& h, uint32_t rva) {
    const uint64_t table = h.optionalHeader + h.optionalSize;
    for (uint16_t i = 0; i < h.sectionCount; ++i) {
        const uint64_t entry = table + uint64_t{i} * peSectionEntrySize;
        reader.seek(entry + sectionVirtualSizeOffset);
        const uint32_t virtualSize = reader.uint32("section VirtualSize");
        const uint32_t virtualAddress = reader.uint32("section VirtualAddress");
        reader.seek(entry + peSectionRawSizeOffset);
        const uint32_t rawSize = reader.uint32("section SizeOfRawData");
        const uint32_t rawPointer = reader.uint32("section PointerToRawData");
        // Either size may be the larger: VirtualSize can be 0, and raw data is padded to the file
        // alignment.
        const uint64_t mapped = std::max(virtualSize, rawSize);
        // The last test drops addresses that exist in memory but not in the file. With the section
        // at RVA 0x1000, VirtualSize 0x800 and raw size 0x200, RVA 0x1100 maps to the raw pointer
        // + 0x100, while 0x1300 has no file offset.
        if (rva >= virtualAddress && rva < uint64_t{virtualAddress} + mapped && rva - virtualAddress < rawSize)
            return uint64_t{rawPointer} + (rva - virtualAddress);
    }
    return std::nullopt;
}

std::string exportString(ByteReader& reader, uint64_t offset) {
    reader.seek(offset);
    // Capped by what remains, so a short name close to the end of the file can still be read.
    const std::string bytes = reader.bytes(std::min(maxExportNameBytes, reader.remaining()), "export name");
    const size_t end = bytes.find('\0');
    // Without a zero byte in the bytes read the result is empty, so the start of a longer name is
    // not taken for the name itself.
    return end == std::string::npos ? std::string() : bytes.substr(0, end);
}

}  // namespace

std::optional<PeKind> readPeKind(ByteReader& reader) {
    const std::optional<Headers> h = readHeaders(reader);
    if (!h) return std::nullopt;
    return h->kind;
}

std::string peMachineName(uint16_t machine) {
    switch (machine) {
        case peMachineI386: return "x86 (32-bit)";
        case 0x8664: return "x86-64 (64-bit)";
        case 0xAA64: return "ARM64";
        case 0x1C0: return "ARM";
        case 0x1C4: return "ARM Thumb-2";
        case 0x200: return "Itanium";
        default: {
            // The longest text, such as "machine 0xFFFF", needs 14 characters and the closing
            // zero.
            char text[32];
            std::snprintf(text, sizeof text, "machine 0x%04X", machine);
            return text;
        }
    }
}

std::string describePeKind(const PeKind& kind) {
    std::string what;
    // Tested first, because a DLL normally carries the executable flag and a subsystem as well and
    // would pass for a program below.
    if (kind.dll) {
        what = "DLL";
    } else if (!kind.executable) {
        what = "object file that is not an executable image";
    } else if (kind.subsystem == subsystemGui) {
        what = "Windows GUI program";
    } else if (kind.subsystem == subsystemConsole) {
        what = "console program";
    } else {
        what = "program for subsystem " + std::to_string(kind.subsystem);
    }
    // Of the texts above just "object file ..." starts with a vowel, so testing for 'o' picks the
    // right article. A new text with another vowel needs this test extended.
    return std::string(what[0] == 'o' ? "an " : "a ") + what + " for " + peMachineName(kind.machine);
}

bool peExports(ByteReader& reader, const std::string& name) {
    const std::optional<Headers> h = readHeaders(reader);
    if (!h) return false;
    const uint64_t directories =
        h->optionalHeader + (h->kind.pe32Plus ? pe32PlusDirectoriesOffset : pe32DirectoriesOffset);
    // 4 bytes for the count and 8 for the first entry must fit in the optional header.
    if (directories + 4 + 8 > h->optionalHeader + h->optionalSize) return false;
    reader.seek(directories);
    if (reader.uint32("NumberOfRvaAndSizes") == 0) return false;
    const uint32_t exportRva = reader.uint32("export directory RVA");
    if (exportRva == 0) return false;
    const auto directory = fileOffsetOf(reader, *h, exportRva);
    if (!directory) throw InputError("the export directory (RVA " + std::to_string(exportRva) + ") lies in no section");
    // NumberOfNames is at 24 and AddressOfNames at 32; the function table's address between them
    // is not needed to look for a name.
    reader.seek(*directory + 24);
    const uint32_t nameCount = reader.uint32("export NumberOfNames");
    reader.seek(*directory + 32);
    const uint32_t namesRva = reader.uint32("export AddressOfNames");
    if (nameCount == 0) return false;
    const auto names = fileOffsetOf(reader, *h, namesRva);
    if (!names) throw InputError("the export name table (RVA " + std::to_string(namesRva) + ") lies in no section");
    // A name takes a 4-byte RVA in the table, so a 4096-byte file can pass with at most 1024
    // names. This bounds the loop below, which a count of 0xFFFFFFFF would keep running for four
    // billion rounds.
    if (uint64_t{nameCount} * 4 > reader.size())
        throw InputError("the export directory names more names than the file holds");
    // A plain scan, so the result does not depend on the names being sorted.
    for (uint32_t i = 0; i < nameCount; ++i) {
        reader.seek(*names + uint64_t{i} * 4);
        const uint32_t nameRva = reader.uint32("export name RVA");
        const auto at = fileOffsetOf(reader, *h, nameRva);
        // A name whose RVA maps to no file data is passed over; the search goes on with the next.
        if (at && exportString(reader, *at) == name) return true;
    }
    return false;
}

std::string launcherImageProblem(ByteReader& reader, uint16_t machine) {
    const std::string expected = "a launcher is a Windows GUI program for " + peMachineName(machine) +
                                 " that exports \"registerNatives\"";
    const std::optional<PeKind> kind = readPeKind(reader);
    if (!kind) return "not a PE image; " + expected;
    const bool rightKind = !kind->dll && kind->executable && kind->subsystem == subsystemGui;
    // The width must agree with the processor: PE32+ for x86-64 and PE32 for another machine. An
    // x86-64 machine number with a PE32 header is refused although each value is valid alone.
    if (kind->machine != machine || kind->pe32Plus != (machine == peMachineAmd64) || !rightKind)
        return "is " + describePeKind(*kind) + ", not a launcher; " + expected;
    if (!peExports(reader, "registerNatives"))
        return "is " + describePeKind(*kind) + " without the export \"registerNatives\", not a launcher; " + expected +
               " (build it with scripts/build.sh: build/src/c/windows/launcher.exe)";
    return {};
}
