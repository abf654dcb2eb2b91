/*
 * Reads the resources of a PE image held in memory, replaces them, and keeps a way back to the
 * image before branding. readHeaders turns the image into offsets, directory fields and sections;
 * imageResources looks data up through them, while replaceImageResources edits that parsed copy
 * and writes it into a new image at the end. bareImageRecord must see the bare image, before its
 * resources are replaced, and saves the headers and the bytes from the resource section on as one
 * more resource. restoreBareImage puts these two parts around the middle of the branded image,
 * which rebuilding leaves alone.
 */
#include "PeResources.h"

#include <algorithm>

#include "AppendedFormat.h"
#include "ByteFields.h"
#include "Crc32.h"

namespace {

constexpr uint16_t pe32Magic = 0x10B;
constexpr uint16_t pe32PlusMagic = 0x20B;
constexpr uint32_t resourceDirectory = 2;
constexpr uint32_t baseRelocationDirectory = 5;
// Holds a file offset, not an address; the caller drops it.
constexpr uint32_t securityDirectory = 4;
constexpr uint32_t discardableSection = 0x02000000;
constexpr uint32_t uninitializedDataSection = 0x00000080;

// The record of the bare launcher in a branded image: a named type of its own.
const std::u16string bareRecordType = u"FERROVANE_BARE";
constexpr uint16_t bareRecordLanguage = 0x0409;
// Eight characters long; restoreBareImage reads the fields behind it at the fixed offsets 8, 12
// and 16.
const std::string bareRecordMagic = "FVNBARE1";
constexpr size_t bareRecordHeaderSize = 8 + 3 * 4;  // magic, headers size, tail offset, CRC-32 of the image

// One section table entry; entryAt is its file offset, kept so that changed values can be written
// back to the same place.
struct Section {
    uint64_t entryAt;
    std::string name;
    uint32_t virtualSize, rva, rawSize, rawPointer, characteristics;
    // Extent in memory; linkers may leave VirtualSize 0.
    uint32_t span() const { return std::max(virtualSize, rawSize); }
};

struct Headers {
    uint64_t optionalAt;
    uint64_t directoriesAt;
    uint32_t directoryCount;
    uint32_t sectionAlignment, fileAlignment;
    uint64_t tableEnd;  // end of the section table, where the headers that rebuilding changes end
    std::vector<Section> sections;

    // An entry beyond the stored count reads as RVA 0, like an absent directory, so callers need
    // just one test.
    uint32_t directoryRva(uint32_t index) const { return index < directoryCount ? rvaField(index, 0) : 0; }
    // Field 0 is the RVA and field 1 the size: the size of entry 2 is storedFields[5]. There is no
    // range check, so index must be below directoryCount.
    uint32_t rvaField(uint32_t index, int field) const { return storedFields[index * 2 + uint32_t(field)]; }
    std::vector<uint32_t> storedFields;
};

Headers readHeaders(const std::string& image) {
    using namespace AppendedFormat;
    if (image.compare(0, 2, "MZ") != 0) throw InputError("not a PE image: no \"MZ\" signature at offset 0");
    const uint32_t peAt = read32(image, peHeaderPointerOffset, "PE header pointer");
    // 0x4550 is "PE" and two zero bytes read as a little-endian number.
    if (read32(image, peAt, "PE signature") != 0x4550) throw InputError("not a PE image: no \"PE\" signature");
    const uint64_t fileHeader = uint64_t{peAt} + 4;
    const uint16_t sectionCount = read16(image, fileHeader + peSectionCountOffset, "NumberOfSections");
    const uint16_t optionalSize = read16(image, fileHeader + peOptionalSizeOffset, "SizeOfOptionalHeader");

    Headers h{};
    h.optionalAt = fileHeader + peFileHeaderSize;
    const uint16_t magic = read16(image, h.optionalAt, "optional header magic");
    if (magic != pe32Magic && magic != pe32PlusMagic)
        throw InputError("unknown optional header magic " + std::to_string(magic));
    const uint64_t countAt = h.optionalAt + (magic == pe32Magic ? 92 : 108);
    h.sectionAlignment = read32(image, h.optionalAt + 32, "SectionAlignment");
    h.fileAlignment = read32(image, h.optionalAt + 36, "FileAlignment");
    // The format defines 16 directories, so a larger count is cut to that.
    h.directoryCount = std::min<uint32_t>(read32(image, countAt, "NumberOfRvaAndSizes"), 16);
    h.directoriesAt = countAt + 4;
    // Also protects the section table, which starts at the end of the optional header and would be
    // hit when the fields are written back.
    if (h.directoriesAt + h.directoryCount * 8ull > h.optionalAt + optionalSize)
        throw InputError("the data directories run past the optional header");
    for (uint32_t i = 0; i < h.directoryCount * 2; ++i)
        h.storedFields.push_back(read32(image, h.directoriesAt + 4ull * i, "data directory"));

    const uint64_t tableAt = h.optionalAt + optionalSize;
    h.tableEnd = tableAt + uint64_t{sectionCount} * peSectionEntrySize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = tableAt + uint64_t{i} * peSectionEntrySize;
        const std::string what = "section table entry " + std::to_string(i);
        // substr throws on a start past the end, hence the cap at the image size. Going through
        // c_str drops the zero padding of names shorter than 8 bytes.
        Section s{at,
                  image.substr(std::min<uint64_t>(at, image.size()), 8).c_str(),
                  read32(image, at + 8, what),
                  read32(image, at + 12, what),
                  read32(image, at + 16, what),
                  read32(image, at + 20, what),
                  read32(image, at + 36, what)};
        // A section without raw data is exempt, as its pointer refers to nothing.
        if (s.rawSize != 0 && uint64_t{s.rawPointer} + s.rawSize > image.size())
            throw InputError(what + " (" + s.name + ") runs past the end of the image");
        h.sections.push_back(std::move(s));
    }
    return h;
}

// The index of the section whose memory holds [rva, rva + size).
size_t sectionAt(const Headers& h, uint32_t rva, uint32_t size, const std::string& what) {
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section& s = h.sections[i];
        // The whole range must lie in one section; one that crosses into the next is not found.
        // The 64-bit sums keep a range near 4 GiB from wrapping.
        if (rva >= s.rva && uint64_t{rva} + size <= uint64_t{s.rva} + s.span()) return i;
    }
    throw InputError(what + ": RVA " + std::to_string(rva) + " (" + std::to_string(size) +
                     " bytes) lies in no section");
}

// Memory contents: raw data, then zeros up to the section's extent.
std::string bytesAt(const std::string& image, const Headers& h, uint32_t rva, uint32_t size, const std::string& what) {
    const Section& s = h.sections[sectionAt(h, rva, size, what)];
    const uint32_t from = rva - s.rva;
    std::string bytes(size, '\0');
    if (from < s.rawSize) {
        // With a raw size of 0x200, a read of 0x20 bytes from 0x1F0 copies 0x10 bytes and leaves
        // 0x10 zeros.
        const uint32_t stored = std::min(size, s.rawSize - from);
        std::copy_n(image.begin() + std::ptrdiff_t(s.rawPointer + from), stored, bytes.begin());
    }
    return bytes;
}

}  // namespace

std::vector<ResourceEntry> imageResources(const std::string& image) {
    const Headers h = readHeaders(image);
    const uint32_t rva = h.directoryRva(resourceDirectory);
    if (rva == 0) return {};
    const Section& s = h.sections[sectionAt(h, rva, 0, "resource directory")];
    // The tree lies in the section's file data; what follows in memory is zeros.
    if (rva - s.rva >= s.rawSize) throw InputError("the resource directory lies outside the file");
    // Runs to the end of the section's raw data, as the size in the directory entry is not
    // consulted.
    const std::string directory = image.substr(s.rawPointer + (rva - s.rva), s.rawSize - (rva - s.rva));
    // Entries of a damaged tree may all name the same large range.
    constexpr uint64_t maxTotal = 256ull * 1024 * 1024;
    uint64_t total = 0;
    // Data entries name their bytes by RVA and may point into another section, so they are looked
    // up in the image and not in directory.
    return parseResourceTree(directory, [&](uint32_t dataRva, uint32_t size, const std::string& what) {
        // Counted in 64 bits and tested before bytesAt allocates, so an entry that claims 4 GiB
        // fails without taking the memory.
        total += size;
        if (total > maxTotal) throw InputError(what + ": the resources hold more than 256 MiB");
        return bytesAt(image, h, dataRva, size, what);
    });
}

namespace {

// The section that the resource directory starts, which rebuilding rewrites.
size_t resourceSection(const Headers& h) {
    const uint32_t directoryRva = h.directoryRva(resourceDirectory);
    if (directoryRva == 0) throw InputError("the launcher has no resource section to rewrite");
    const size_t index = sectionAt(h, directoryRva, 0, "resource directory");
    // The new tree is written from the first byte of the section, so anything in front of the old
    // directory would be lost.
    if (h.sections[index].rva != directoryRva || h.sections[index].rawSize == 0)
        throw InputError("the resource directory does not start its own section");
    return index;
}

}  // namespace

// Checks first that the sections behind the resources can move, then builds the new contents and
// shifts those sections, and writes the headers last. The given image stays unchanged. Bytes
// behind the sections' raw data are not carried over.
std::string replaceImageResources(const std::string& image, const std::vector<ResourceEntry>& entries) {
    Headers h = readHeaders(image);
    const size_t index = resourceSection(h);
    Section& rsrc = h.sections[index];
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section& s = h.sections[i];
        // The new image keeps the old bytes just up to the resource section's raw pointer, so an
        // earlier section that reaches beyond it would be cut.
        if (i < index && s.rawSize != 0 && s.rawPointer + s.rawSize > rsrc.rawPointer)
            throw InputError("section " + s.name + " lies behind the resource section in the file");
        if (i <= index) continue;
        // Only what nothing but a data directory refers to can move.
        if (!(s.characteristics & discardableSection))
            throw InputError("section " + s.name + " follows the resource section and cannot move");
        // The relocation directory may move, since its entry is adjusted below. The security entry
        // is a file offset that could fall into the section's address range by chance.
        for (uint32_t d = 0; d < h.directoryCount; ++d)
            if (d != baseRelocationDirectory && d != securityDirectory && h.rvaField(d, 0) >= s.rva &&
                h.rvaField(d, 0) < s.rva + s.span())
                throw InputError("section " + s.name + " follows the resource section and holds data directory " +
                                 std::to_string(d));
    }

    // The section keeps its RVA, so the addresses inside the tree are final although its size is
    // not yet known.
    const std::string tree = buildResourceTree(entries, rsrc.rva);
    std::string out = image.substr(0, rsrc.rawPointer);
    out += tree;
    // An alignment of 0 is taken as 1, which adds no padding. The padding counts in rawSize but
    // not in virtualSize: a tree of 0x1234 bytes at an aligned start, with alignment 0x200, gets
    // the raw size 0x1400.
    padTo(out, h.fileAlignment ? h.fileAlignment : 1);
    // Kept for the correction of SizeOfInitializedData below.
    const uint32_t oldRawSize = rsrc.rawSize;
    rsrc.virtualSize = static_cast<uint32_t>(tree.size());
    rsrc.rawSize = static_cast<uint32_t>(out.size() - rsrc.rawPointer);

    // The loop compares against the old values. A field already moved could land in the old range
    // of a later section and be moved twice.
    const std::vector<uint32_t> originalFields = h.storedFields;
    // Uses the new sizes: RVA 0x5000 with a span of 0x1400 ends at 0x6400, and with alignment
    // 0x1000 the next section starts at 0x7000.
    uint64_t nextRva = alignUp(uint64_t{rsrc.rva} + rsrc.span(), h.sectionAlignment);
    for (size_t i = index + 1; i < h.sections.size(); ++i) {
        Section& s = h.sections[i];
        for (uint32_t d = 0; d < h.directoryCount; ++d) {
            const uint32_t field = originalFields[d * 2];
            if (d == securityDirectory) continue;
            // Keeps the distance from the section's start: 0x8010 in a section moving from 0x8000
            // to 0x9000 becomes 0x9010. This needs the old s.rva, so the section's own address is
            // changed after this loop.
            if (field >= s.rva && field < s.rva + s.span())
                h.storedFields[d * 2] = static_cast<uint32_t>(field - s.rva + nextRva);
        }
        if (s.rawSize != 0) {
            // Taken from the old raw pointer before the next statement replaces it.
            const std::string raw = image.substr(s.rawPointer, s.rawSize);
            s.rawPointer = static_cast<uint32_t>(out.size());
            out += raw;
        }
        s.rva = static_cast<uint32_t>(nextRva);
        nextRva = alignUp(nextRva + s.span(), h.sectionAlignment);
    }
    // The casts above may have cut an address; nextRva keeps the full value and grows from section
    // to section, so one test after the loop is enough.
    if (nextRva > UINT32_MAX) throw InputError("the rewritten image would exceed 4 GiB");

    h.storedFields[resourceDirectory * 2] = rsrc.rva;
    h.storedFields[resourceDirectory * 2 + 1] = rsrc.virtualSize;
    // New contents were added behind the copied start of the image, so the offsets found in the
    // old image still name the same header fields.
    for (uint32_t i = 0; i < h.storedFields.size(); ++i) write32(out, h.directoriesAt + 4ull * i, h.storedFields[i]);
    for (const Section& s : h.sections) {
        write32(out, s.entryAt + 8, s.virtualSize);
        write32(out, s.entryAt + 12, s.rva);
        write32(out, s.entryAt + 16, s.rawSize);
        write32(out, s.entryAt + 20, s.rawPointer);
    }
    // After the loop nextRva is the aligned end of the last section, or of the resource section
    // when none follows.
    write32(out, h.optionalAt + 56, static_cast<uint32_t>(nextRva));  // SizeOfImage
    if (!(rsrc.characteristics & uninitializedDataSection)) {
        const uint32_t initialized = read32(out, h.optionalAt + 8, "SizeOfInitializedData");
        // Swaps the old raw size for the new one: 0x3000 - 0x1000 + 0x1400 = 0x3400. The unsigned
        // arithmetic also holds when the section shrinks.
        write32(out, h.optionalAt + 8, initialized - oldRawSize + rsrc.rawSize);
    }
    // The old checksum no longer matches the contents, and PeChecksum expects this field to count
    // as zeros.
    write32(out, peChecksumOffset(out), 0);
    return out;
}

// The bytes between the section table and the resource section are left out of the record, because
// replaceImageResources copies them unchanged to the same offsets. With the table ending at 0x300
// and resources at 0x9000 in an image of 0xA000 bytes, the record holds 20 + 0x300 + 0x1000 bytes.
ResourceEntry bareImageRecord(const std::string& bareImage) {
    const Headers h = readHeaders(bareImage);
    const Section& rsrc = h.sections[resourceSection(h)];
    uint32_t crc;
    Crc32::crcInit(crc);
    // Covers the whole bare image, including the middle that the record does not store, so a later
    // change there is noticed too.
    Crc32::crcUpdate(crc, bareImage.data(), bareImage.size());
    std::string record = bareRecordMagic;
    append32(record, static_cast<uint32_t>(h.tableEnd));
    append32(record, rsrc.rawPointer);
    append32(record, Crc32::crcFinal(crc));
    record += bareImage.substr(0, h.tableEnd);
    // Runs to the end of the image and so includes the sections behind the resources, which
    // rebuilding moves.
    record += bareImage.substr(rsrc.rawPointer);
    ResourceEntry entry;
    entry.type.named = true;
    entry.type.name = bareRecordType;
    entry.name = numberedId(1);
    entry.language = bareRecordLanguage;
    entry.data = std::move(record);
    return entry;
}

// An empty result means that the image has no record; a record that is there but unusable throws
// instead.
std::string restoreBareImage(const std::string& image) {
    std::vector<ResourceEntry> entries;
    try {
        entries = imageResources(image);
    } catch (const InputError&) {
        return {};  // a tree that cannot be read holds no record; rebuilding it reports the fault
    }
    // Matches by type alone, whatever the entry's name and language, and takes the first hit.
    const auto record = std::find_if(entries.begin(), entries.end(), [](const ResourceEntry& e) {
        return e.type.named && e.type.name == bareRecordType;
    });
    if (record == entries.end()) return {};
    const std::string& data = record->data;
    const std::string broken = "the record of the launcher this installer was branded from (resource type \"FERROVANE_BARE\") ";
    // The size test also makes sure that the three numbers read next lie within the record.
    if (data.size() < bareRecordHeaderSize || data.compare(0, bareRecordMagic.size(), bareRecordMagic) != 0)
        throw InputError(broken + "is damaged");
    const uint32_t headersSize = read32(data, 8, "record");
    const uint32_t tailOffset = read32(data, 12, "record");
    const uint32_t expectedCrc = read32(data, 16, "record");
    // These tests keep the lengths below from wrapping: headersSize must not exceed tailOffset,
    // tailOffset must lie in the image, and the record must hold the full headers.
    if (headersSize > tailOffset || tailOffset > image.size() || data.size() - bareRecordHeaderSize < headersSize)
        throw InputError(broken + "does not fit the image");
    std::string bare = data.substr(bareRecordHeaderSize, headersSize);
    // The middle comes from the branded image itself, at the same offsets as in the bare one.
    bare += image.substr(headersSize, tailOffset - headersSize);
    bare += data.substr(bareRecordHeaderSize + headersSize);
    uint32_t crc;
    Crc32::crcInit(crc);
    Crc32::crcUpdate(crc, bare.data(), bare.size());
    // The parts can fit in size and still belong to different images, for example after a code
    // section was changed; the CRC of the joined bytes decides.
    if (Crc32::crcFinal(crc) != expectedCrc) throw InputError(broken + "does not match the image");
    return bare;
}

// CheckSum is 64 bytes into the optional header in PE32 and PE32+ alike. The headers are parsed in
// full to get there, so an image that readHeaders refuses throws here too.
uint64_t peChecksumOffset(const std::string& image) { return readHeaders(image).optionalAt + 64; }
