#include "PeImage.h"

#include <string>

#include "AppendedFormat.h"

using namespace AppendedFormat;

namespace {

struct SectionExtent {
    uint64_t start;
    uint64_t end;
};

SectionExtent readSection(ByteReader& reader, uint64_t entryOffset, uint32_t index) {
    const std::string what = "section table entry " + std::to_string(index);
    reader.seek(entryOffset + peSectionRawSizeOffset);
    const uint32_t rawSize = reader.uint32(what + " SizeOfRawData");
    reader.seek(entryOffset + peSectionRawPointerOffset);
    const uint32_t rawPointer = reader.uint32(what + " PointerToRawData");
    return {rawPointer, uint64_t{rawPointer} + rawSize};
}

}  // namespace

uint64_t peImageEnd(ByteReader& reader) {
    reader.seek(0);
    if (reader.size() < 2 || reader.bytes(2, "DOS signature") != "MZ")
        throw InputError("not a PE image: no \"MZ\" signature at offset 0");
    reader.seek(peHeaderPointerOffset);
    const uint32_t peOffset = reader.uint32("PE header pointer");
    const std::string noSignature = "not a PE image: no \"PE\" signature at offset " + std::to_string(peOffset);
    if (uint64_t{peOffset} + 4 > reader.size()) throw InputError(noSignature);
    reader.seek(peOffset);
    if (reader.bytes(4, "PE signature") != std::string("PE\0\0", 4)) throw InputError(noSignature);

    const uint64_t fileHeader = reader.position();
    reader.seek(fileHeader + peSectionCountOffset);
    const uint16_t sectionCount = reader.uint16("NumberOfSections");
    reader.seek(fileHeader + peOptionalSizeOffset);
    const uint16_t optionalSize = reader.uint16("SizeOfOptionalHeader");
    if (sectionCount == 0) throw InputError("PE image has no sections");

    const uint64_t tableStart = fileHeader + peFileHeaderSize + optionalSize;
    const uint64_t tableEnd = tableStart + uint64_t{sectionCount} * peSectionEntrySize;
    if (tableEnd > reader.size())
        throw InputError("PE section table (" + std::to_string(sectionCount) + " entries at offset " +
                         std::to_string(tableStart) + ") runs past the end of the file");

    const uint32_t lastIndex = sectionCount - 1u;
    const SectionExtent last = readSection(reader, tableStart + uint64_t{lastIndex} * peSectionEntrySize, lastIndex);
    const std::string lastEnd = "last section (entry " + std::to_string(lastIndex) + ") ends at offset " +
                                std::to_string(last.end);
    if (last.end < tableEnd) throw InputError(lastEnd + ", inside the PE headers");
    if (last.end > reader.size())
        throw InputError(lastEnd + ", past the end of the file (" + std::to_string(reader.size()) + " bytes)");
    for (uint32_t i = 0; i < lastIndex; ++i) {
        const SectionExtent s = readSection(reader, tableStart + uint64_t{i} * peSectionEntrySize, i);
        if (s.start != 0 && s.end > last.end)
            throw InputError("section table entry " + std::to_string(i) + " ends at offset " + std::to_string(s.end) +
                             ", behind the " + lastEnd);
    }
    return last.end;
}
