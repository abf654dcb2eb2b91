/*
 * Inflates a gzip file ahead of its reader and hands the bytes out in order. startInflating opens
 * the file, checks for a gzip header and starts a thread that fills a ring of blocks; streamRead
 * and streamSkip take the blocks in the same order through moveThrough. Two semaphores count free
 * and filled blocks, so each block belongs to one side at a time. Once the thread runs, the zlib
 * state and the input buffer are its own. stopInflating must come last, as it ends the thread
 * before it frees the zlib state.
 */
#include "runtime/GzipStream.h"

#include <algorithm>
#include <cstring>

namespace {

// More compressed bytes behind what is left; false on a read error.
bool readInput(InflatedStream& stream) {
    z_stream& z = stream.z;
    // Moves the unread bytes to the front to make room behind them; the ranges may overlap, hence
    // memmove. Callers come here with at most one byte left.
    std::memmove(stream.input.data(), z.next_in, z.avail_in);
    DWORD got = 0;
    if (!ReadFile(stream.file.get(), stream.input.data() + z.avail_in, InflatedStream::inputBytes - z.avail_in, &got,
                  nullptr))
        return false;
    z.next_in = stream.input.data();
    z.avail_in += got;
    if (got == 0) stream.inputEnded = true;
    return true;
}

bool gzipMagicFollows(InflatedStream& stream) {
    z_stream& z = stream.z;
    // The two bytes can be split between reads, so it reads on until both are there or the file
    // ends. Nothing is consumed.
    while (z.avail_in < 2 && !stream.inputEnded)
        if (!readInput(stream)) return false;
    return z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b;
}

// Fills the block; false on a read or data error. Members follow one another
// as in gzread; whatever follows the last one is not data.
bool fillBlock(InflatedStream& stream, InflatedStream::Block& block) {
    z_stream& z = stream.z;
    while (block.length < InflatedStream::blockBytes && !stream.ended) {
        if (z.avail_in == 0 && !stream.inputEnded && !readInput(stream)) return false;
        if (stream.plain) {
            unsigned piece = std::min<unsigned>(z.avail_in, InflatedStream::blockBytes - block.length);
            std::memcpy(block.bytes.data() + block.length, z.next_in, piece);
            z.next_in += piece;
            z.avail_in -= piece;
            block.length += piece;
            // The end shows only when a read returns nothing, so a stream that exactly fills a
            // block is followed by an empty last one.
            stream.ended = z.avail_in == 0 && stream.inputEnded;
            continue;
        }
        if (z.avail_in == 0 && stream.inputEnded) {
            // The file stops inside a member. This is recorded but does not fail the block, so the
            // bytes inflated before it still reach the reader.
            stream.streamError = Z_BUF_ERROR;
            stream.ended = true;
            break;
        }
        z.next_out = reinterpret_cast<Bytef*>(block.bytes.data() + block.length);
        z.avail_out = InflatedStream::blockBytes - block.length;
        // Z_BUF_ERROR only means no progress was possible in this call; the loop then reads more
        // input.
        int result = inflate(&z, Z_NO_FLUSH);
        block.length = InflatedStream::blockBytes - z.avail_out;
        if (result == Z_STREAM_END) {
            if (gzipMagicFollows(stream))
                inflateReset(&z);
            else
                stream.ended = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            return false;
        }
    }
    return true;
}

// false when the stream ended with this block.
bool inflateBlock(InflatedStream& stream, InflatedStream::Block& block) {
    block.length = 0;
    block.failed = !stream.inflating || !fillBlock(stream, block);
    if (block.failed) block.length = 0;  // a failed gzread delivers nothing
    block.last = block.failed || stream.ended;
    return !block.last;
}

DWORD WINAPI inflateArchive(void* parameter) {
    auto& stream = *static_cast<InflatedStream*>(parameter);
    for (int n = 0;; ++n) {
        WaitForSingleObject(stream.freeBlocks.get(), INFINITE);
        // Tested after the wait, because stopInflating sets the flag and then releases the
        // semaphore to wake this thread.
        if (stream.stop) break;
        bool more = inflateBlock(stream, stream.blocks[n % InflatedStream::blockCount]);
        // Released for the last or failed block too, or the reader would wait for ever.
        ReleaseSemaphore(stream.filledBlocks.get(), 1, nullptr);
        if (!more) break;
    }
    return 0;
}

// false at the end of the data.
bool nextBlock(InflatedStream& stream) {
    // No block follows the last one, and waiting for it would never end.
    if (stream.current && stream.current->last) return false;
    InflatedStream::Block& block = stream.blocks[stream.taken++ % InflatedStream::blockCount];
    if (stream.thread) {
        // The previous block is given back only now, when the reader has used all of it; the
        // inflater may overwrite it at once.
        if (stream.current) ReleaseSemaphore(stream.freeBlocks.get(), 1, nullptr);
        WaitForSingleObject(stream.filledBlocks.get(), INFINITE);
    } else {
        inflateBlock(stream, block);
    }
    stream.current = &block;
    stream.offset = 0;
    return true;
}

// Copies (into != nullptr) or skips count bytes; the count moved.
int64_t moveThrough(InflatedStream& stream, char* into, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (!stream.current || stream.offset == stream.current->length) {
            if (!nextBlock(stream)) break;
            // Checks again, since the new block may be empty.
            continue;
        }
        // With 288 bytes left in the block and 1000 wanted, this copies 288 and the next round
        // takes 712 from the next block.
        unsigned piece = static_cast<unsigned>(std::min<int64_t>(stream.current->length - stream.offset, count - done));
        if (into) std::memcpy(into + done, stream.current->bytes.data() + stream.offset, piece);
        stream.offset += piece;
        done += piece;
    }
    stream.position += done;
    return done;
}

bool streamFailed(const InflatedStream& stream) { return stream.current && stream.current->failed; }

}  // namespace

bool startInflating(InflatedStream& stream, const std::string& path) {
    stream.file.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!stream.file) return false;
    stream.inflating = inflateInit2(&stream.z, 15 + 16) == Z_OK;  // gzip only
    stream.z.next_in = stream.input.data();
    // Has to run before the thread starts, because it reads input and uses the zlib state.
    stream.plain = !gzipMagicFollows(stream);
    constexpr LONG slots = InflatedStream::blockCount;
    // The maximum is twice the ring, since stopInflating releases 12 more on top of up to 12 free
    // ones; a release beyond the maximum would fail and wake nobody.
    stream.freeBlocks.reset(CreateSemaphoreW(nullptr, slots, 2 * slots, nullptr));
    stream.filledBlocks.reset(CreateSemaphoreW(nullptr, 0, slots, nullptr));
    if (stream.freeBlocks && stream.filledBlocks)
        stream.thread.reset(CreateThread(nullptr, 0, inflateArchive, &stream, 0, nullptr));
    return true;
}

void stopInflating(InflatedStream& stream) {
    if (stream.thread) {
        InterlockedExchange(&stream.stop, 1);
        ReleaseSemaphore(stream.freeBlocks.get(), InflatedStream::blockCount, nullptr);
        WaitForSingleObject(stream.thread.get(), INFINITE);
    }
    // Only after the wait above, as the thread may still be inside inflate until then.
    if (stream.inflating) inflateEnd(&stream.z);
}

int streamRead(InflatedStream& stream, char* into, unsigned count) {
    int64_t got = moveThrough(stream, into, count);
    if (got < count) {
        // A failure gives -1 even if some bytes were already copied; a plain end gives the short
        // count.
        if (streamFailed(stream)) return -1;
        stream.past = true;
    }
    return static_cast<int>(got);
}

bool streamSkip(InflatedStream& stream, int64_t count) {
    // Running into the end of the data still counts as success, with the position left at the end.
    return moveThrough(stream, nullptr, count) == count || !streamFailed(stream);
}
