// The gzip stream of a runtime archive for the tar reading: read as zlib's
// gz interface reads it (in sequence, skipping forward, the position in
// uncompressed bytes) while a thread of its own inflates ahead.
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/WinHandles.h"

// The archive inflated on a thread of its own into a ring of blocks, so that
// inflating overlaps with creating and writing the files, which under Wine
// cost more than the inflation. The ring holds 6 MiB: while a run of small
// files is created, the inflater gets that far into the large file behind
// them (the packer spreads large files among the small ones); with 2 MiB a
// 116 MB runtime of 3,000 files unpacked 0.5 s slower on a many-core
// machine. Reads keep the gz interface's meaning: the
// position is the uncompressed offset, the end is seen once a read wants
// more than is left. zlib's inflate is driven directly (its gz functions
// bring a C99 formatter and a second buffer along).
struct InflatedStream {
    static constexpr int blockCount = 12;
    static constexpr unsigned blockBytes = 512 * 1024;
    static constexpr DWORD inputBytes = 256 * 1024;
    struct Block {
        std::vector<char> bytes = std::vector<char>(blockBytes);
        unsigned length = 0;
        bool last = false;    // the stream ends after this block
        bool failed = false;  // it ends with a read error
    };
    Handle file;
    z_stream z{};
    bool inflating = false;  // inflateInit2 succeeded
    std::vector<unsigned char> input = std::vector<unsigned char>(inputBytes);
    bool inputEnded = false;
    bool plain = false;  // no gzip header: the bytes are the data, as gzread takes them
    bool ended = false;
    Block blocks[blockCount];
    int streamError = Z_OK;  // Z_BUF_ERROR: the file ends inside the compressed data
    // Free blocks for the inflating thread, filled ones for the reader.
    Handle freeBlocks, filledBlocks, thread;
    volatile LONG stop = 0;
    // The reader's side.
    Block* current = nullptr;
    int taken = 0;
    unsigned offset = 0;
    int64_t position = 0;
    bool past = false;
};

// false when the archive cannot be opened. Without a thread the reader
// inflates each block itself.
bool startInflating(InflatedStream& stream, const std::string& path);
void stopInflating(InflatedStream& stream);
// gzread: the bytes read, or -1 when a read error ends the data first.
int streamRead(InflatedStream& stream, char* into, unsigned count);
// gzseek forward: fails only on a read error.
bool streamSkip(InflatedStream& stream, int64_t count);
