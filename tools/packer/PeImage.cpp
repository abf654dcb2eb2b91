/*
 * Finds the places in a PE file that packing needs and computes the PE checksum. readPeLayout
 * walks from the DOS header through the file header to the section table, checks the offsets it
 * meets against the file size, and takes the end of the last table entry's raw data as the end of
 * the image. peImageEnd is the same walk reduced to one number. PeChecksum stands apart from the
 * walk: add collects pieces into a running sum, and value folds that sum and adds the file length.
 */
#include "PeImage.h"

#include <cstring>
#include <string>

#include "AppendedFormat.h"

using namespace AppendedFormat;

namespace {

// Raw data of one section as file offsets, the end exclusive.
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
    // Widened before adding: 0xFFFFFE00 + 0x400 would wrap to 0x200 in 32 bits and slip past the
    // test against the file size.
    return {rawPointer, uint64_t{rawPointer} + rawSize};
}

// Optional header: magic, CheckSum, and where the data directories start (PE32, PE32+).
constexpr uint16_t pe32Magic = 0x10B;
constexpr uint16_t pe32PlusMagic = 0x20B;
constexpr uint64_t optionalChecksumOffset = 64;
// The count lies 16 bytes further on in PE32+, where the four stack and heap sizes before it grow
// from 4 to 8 bytes.
constexpr uint64_t pe32DirectoryCountOffset = 92;
constexpr uint64_t pe32PlusDirectoryCountOffset = 108;
constexpr uint32_t securityDirectoryIndex = 4;
constexpr uint64_t directoryEntrySize = 8;
constexpr uint64_t peSymbolTablePointerOffset = 8;  // within the file header

// The carry out of bit 63 goes back in at bit 0; sum < a holds exactly when the addition wrapped.
// Adding it cannot wrap again, since a wrapped sum is at most 2^64 - 2.
uint64_t onesComplementAdd(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum + (sum < a);
}

// One pass may leave a carry, hence the loop: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, and then 0 + 1
// = 1.
uint32_t foldTo16(uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum);
}

}  // namespace

void PeChecksum::add(uint64_t fileOffset, const char* data, size_t size) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "eight bytes are summed as one little-endian word");
    // Since 2^16 = 1 modulo 2^16 - 1, eight bytes summed as one 64-bit word
    // (end-around carry) give the sum of their four 16-bit words.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        // Copied, not read through a cast pointer, because data may have any alignment.
        std::memcpy(&word, data + i, 8);
        sum = onesComplementAdd(sum, word);
    }
    // i is a multiple of 8 here, so i % 2 tells the low half of a word from the high half. A last
    // odd byte counts as a word with a zero high half.
    for (; i < size; ++i) sum = onesComplementAdd(sum, uint64_t{static_cast<uint8_t>(data[i])} << (8 * (i % 2)));
    // Folded first, because the swap for odd offsets works on a single word: the lone byte 0x12 at
    // offset 3 gives 0x0012 and becomes 0x1200, the high half of its word.
    uint32_t part = foldTo16(sum);
    // A piece starting at an odd offset has its bytes in the other halves of the words.
    if (fileOffset % 2 != 0) part = ((part & 0xFF) << 8) | (part >> 8);
    sum_ = onesComplementAdd(sum_, part);
}

// Leaves sum_ as it is, so more pieces may follow. The length is added after folding and not
// folded itself: 0xFFFF and a length of 0x200 give 0x101FF.
uint32_t PeChecksum::value(uint64_t fileLength) const {
    return static_cast<uint32_t>(foldTo16(sum_) + fileLength);
}

namespace {

// The security directory entry and what it names; zeros when the optional
// header is too short to hold it.
void readSecurityEntry(ByteReader& reader, uint64_t optionalHeader, uint16_t optionalSize, PeLayout& layout) {
    // This and the later early returns leave the security fields at the zeros set by readPeLayout.
    if (optionalSize < 2) return;
    reader.seek(optionalHeader);
    const uint16_t magic = reader.uint16("optional header magic");
    if (magic != pe32Magic && magic != pe32PlusMagic) return;
    const uint64_t countOffset = magic == pe32Magic ? pe32DirectoryCountOffset : pe32PlusDirectoryCountOffset;
    // Gives 128 for PE32 (92 + 4 + 32) and 144 for PE32+, so the optional header must have at
    // least 136 or 152 bytes.
    const uint64_t entry = countOffset + 4 + securityDirectoryIndex * directoryEntrySize;
    if (entry + directoryEntrySize > optionalSize) return;
    reader.seek(optionalHeader + countOffset);
    if (reader.uint32("NumberOfRvaAndSizes") <= securityDirectoryIndex) return;
    layout.securityEntryOffset = optionalHeader + entry;
    reader.seek(layout.securityEntryOffset);
    layout.certificateOffset = reader.uint32("security directory offset");
    layout.certificateSize = reader.uint32("security directory size");
}

}  // namespace

uint64_t peImageEnd(ByteReader& reader) { return readPeLayout(reader).imageEnd; }

PeLayout readPeLayout(ByteReader& reader) {
    reader.seek(0);
    if (reader.size() < 2 || reader.bytes(2, "DOS signature") != "MZ")
        throw InputError("not a PE image: no \"MZ\" signature at offset 0");
    reader.seek(peHeaderPointerOffset);
    const uint32_t peOffset = reader.uint32("PE header pointer");
    const std::string noSignature = "not a PE image: no \"PE\" signature at offset " + std::to_string(peOffset);
    // Added in 64 bits, as a pointer of 0xFFFFFFFE would otherwise wrap to 2 and pass.
    if (uint64_t{peOffset} + 4 > reader.size()) throw InputError(noSignature);
    reader.seek(peOffset);
    // The length is given because a plain literal would end at its first zero byte.
    if (reader.bytes(4, "PE signature") != std::string("PE\0\0", 4)) throw InputError(noSignature);

    const uint64_t fileHeader = reader.position();
    reader.seek(fileHeader + peSectionCountOffset);
    const uint16_t sectionCount = reader.uint16("NumberOfSections");
    reader.seek(fileHeader + peOptionalSizeOffset);
    const uint16_t optionalSize = reader.uint16("SizeOfOptionalHeader");
    if (sectionCount == 0) throw InputError("PE image has no sections");

    // The table starts where the stated optional header size ends, whatever the magic implies.
    const uint64_t tableStart = fileHeader + peFileHeaderSize + optionalSize;
    const uint64_t tableEnd = tableStart + uint64_t{sectionCount} * peSectionEntrySize;
    if (tableEnd > reader.size())
        throw InputError("PE section table (" + std::to_string(sectionCount) + " entries at offset " +
                         std::to_string(tableStart) + ") runs past the end of the file");

    PeLayout layout{};
    layout.symbolTableOffset = fileHeader + peSymbolTablePointerOffset;
    const uint64_t optionalHeader = fileHeader + peFileHeaderSize;
    if (optionalSize < optionalChecksumOffset + 4)
        throw InputError("PE optional header of " + std::to_string(optionalSize) + " bytes has no CheckSum field");
    layout.checksumOffset = optionalHeader + optionalChecksumOffset;
    readSecurityEntry(reader, optionalHeader, optionalSize, layout);

    const uint32_t lastIndex = sectionCount - 1u;
    const SectionExtent last = readSection(reader, tableStart + uint64_t{lastIndex} * peSectionEntrySize, lastIndex);
    const std::string lastEnd = "last section (entry " + std::to_string(lastIndex) + ") ends at offset " +
                                std::to_string(last.end);
    // Also rejects a last entry without raw data: pointer 0 and size 0 give the end 0.
    if (last.end < tableEnd) throw InputError(lastEnd + ", inside the PE headers");
    if (last.end > reader.size())
        throw InputError(lastEnd + ", past the end of the file (" + std::to_string(reader.size()) + " bytes)");
    for (uint32_t i = 0; i < lastIndex; ++i) {
        const SectionExtent s = readSection(reader, tableStart + uint64_t{i} * peSectionEntrySize, i);
        // Sections may lie in any order in the file, but one that ends behind the last entry would
        // lose bytes when the image is cut at imageEnd. A raw pointer of 0 means no data in the
        // file, so such an entry is passed over.
        if (s.start != 0 && s.end > last.end)
            throw InputError("section table entry " + std::to_string(i) + " ends at offset " + std::to_string(s.end) +
                             ", behind the " + lastEnd);
    }
    layout.imageEnd = last.end;
    return layout;
}
