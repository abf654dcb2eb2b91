// Byte format of the data appended behind the launcher's program image.
// Shared by the launcher (reader) and the packer (writer); docs/format.md
// describes it for other tools.
#pragma once

#include <cstdint>

namespace AppendedFormat {

constexpr uint32_t magic = 0xE8E413D5u;

// Every byte of embedded file content is stored XOR-ed with this key.
constexpr uint8_t scrambleKey = 0x8D;

// Header: magic, checksum flag, checksum, covered length (bytes after the header).
constexpr int headerSize = 20;
constexpr int checksumFlagOffset = 4;
constexpr int checksumOffset = 8;
constexpr int coveredLengthOffset = 12;

// The launcher copies values into buffers of this many units (terminator included).
constexpr int valueBufferUnits = 6000;
constexpr int maxValueUnits = valueBufferUnits - 1;

// Where the appended data starts: behind the raw data of the last entry of
// the PE section table (offsets in bytes).
constexpr int peHeaderPointerOffset = 0x3C;
constexpr int peFileHeaderSize = 20;
constexpr int peSectionCountOffset = 2;      // within the file header
constexpr int peOptionalSizeOffset = 16;     // within the file header
constexpr int peSectionEntrySize = 40;
constexpr int peSectionRawSizeOffset = 16;   // within a section entry
constexpr int peSectionRawPointerOffset = 20;

// Each embedded file is preceded by its size as a signed 64-bit value.
constexpr int fileSizeFieldSize = 8;

// The launcher keeps file positions as signed 32-bit numbers (and hands the
// position behind the extracted files to the Java side as one).
constexpr int64_t maxInstallerSize = INT32_MAX;

// The launcher hands the application argument line on in a smaller buffer.
constexpr int maxApplicationArgumentsChars = 2000;

// Separates (and ends) the names in the file-name list.
constexpr char listSeparator = ';';

// Runtime archive files up to this size the launcher reads whole and hands
// to its writer threads; the packer spreads larger ones among them.
constexpr int64_t smallRuntimeFileBytes = 128 * 1024;

}  // namespace AppendedFormat
