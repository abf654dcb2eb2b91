/*
 * Wraps stdio so that failures surface as InputError with a path or an offset, and encodes and
 * decodes little-endian integers. ByteReader keeps its own position and seeks the file before each
 * read, so other code may move the shared FILE in between.
 */
#include "FileIo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

File openForReading(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw InputError(path + ": cannot open: " + std::strerror(errno));
    // fopen opens a directory too; only the first read would fail, obscurely.
    struct stat info {};
    // A failing fstat is let through here; a real problem then shows at the first read.
    if (fstat(fileno(f.get()), &info) == 0 && S_ISDIR(info.st_mode))
        throw InputError(path + ": is a directory, not a file");
    return f;
}

// Measures by seeking, so the file is left at its end: rewind it with seekTo before reading from
// it directly.
uint64_t fileSize(std::FILE* f, const std::string& path) {
    if (fseeko(f, 0, SEEK_END) != 0) throw InputError(path + ": cannot seek: " + std::strerror(errno));
    const off_t end = ftello(f);
    if (end < 0) throw InputError(path + ": cannot tell its size: " + std::strerror(errno));
    return static_cast<uint64_t>(end);
}

void seekTo(std::FILE* f, uint64_t offset, const std::string& path) {
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        throw InputError(path + ": cannot seek to offset " + std::to_string(offset) + ": " + std::strerror(errno));
}

static void appendLittleEndian(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendInt32(std::string& out, int32_t value) { appendLittleEndian(out, static_cast<uint32_t>(value), 4); }
void appendInt64(std::string& out, int64_t value) { appendLittleEndian(out, static_cast<uint64_t>(value), 8); }

// Moves only the stored position. The end itself is allowed, and refusing anything beyond it keeps
// remaining() from wrapping below zero.
void ByteReader::seek(uint64_t offset) {
    if (offset > size_) throw InputError("offset " + std::to_string(offset) + " is past the end of the file");
    position_ = offset;
}

std::string ByteReader::bytes(uint64_t count, const std::string& what) {
    // Checked before allocating, so hostile lengths never cost memory.
    if (count > remaining())
        throw InputError(what + " at offset " + std::to_string(position_) + " needs " + std::to_string(count) +
                         " bytes, only " + std::to_string(remaining()) + " left in the file");
    std::string data(static_cast<size_t>(count), '\0');
    if (fseeko(file_, static_cast<off_t>(position_), SEEK_SET) != 0 ||
        std::fread(data.data(), 1, data.size(), file_) != data.size())
        throw InputError(what + " at offset " + std::to_string(position_) + ": read failed");
    // Advanced only after a complete read, so a failed one leaves the position at the field.
    position_ += count;
    return data;
}

uint64_t ByteReader::unsignedField(int width, const std::string& what) {
    const std::string raw = bytes(static_cast<uint64_t>(width), what);
    uint64_t value = 0;
    // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234, whatever the host's
    // byte order.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(raw[static_cast<size_t>(i)]);
    return value;
}
