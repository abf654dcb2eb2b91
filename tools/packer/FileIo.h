// Files, errors and little-endian fields shared by the build and inspect commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

// Bad input (manifest, launcher, source file, installer): exit code 1 for
// build; for inspect it becomes a reported problem.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Wrong command line: exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens for binary reading; throws InputError naming the path and the reason
// (a directory is refused).
File openForReading(const std::string& path);

uint64_t fileSize(std::FILE* f, const std::string& path);
void seekTo(std::FILE* f, uint64_t offset, const std::string& path);

// Chunk size for streaming copies and checksum passes.
constexpr size_t streamChunkSize = 64 * 1024;

void appendInt32(std::string& out, int32_t value);
void appendInt64(std::string& out, int64_t value);

// Reads little-endian fields from an open file, never past its end: a field
// that does not fit throws InputError saying what was read at which offset.
class ByteReader {
public:
    ByteReader(std::FILE* file, uint64_t size) : file_(file), size_(size) {}

    uint64_t position() const { return position_; }
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return size_ - position_; }
    void seek(uint64_t offset);

    uint16_t uint16(const std::string& what) { return static_cast<uint16_t>(unsignedField(2, what)); }
    uint32_t uint32(const std::string& what) { return static_cast<uint32_t>(unsignedField(4, what)); }
    int32_t int32(const std::string& what) { return static_cast<int32_t>(uint32(what)); }
    int64_t int64(const std::string& what) { return static_cast<int64_t>(unsignedField(8, what)); }
    std::string bytes(uint64_t count, const std::string& what);

private:
    uint64_t unsignedField(int width, const std::string& what);

    std::FILE* file_;
    uint64_t size_;
    uint64_t position_ = 0;
};
