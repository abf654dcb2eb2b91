#include "runtime/ShippedRuntime.h"
#include "AppendedFormat.h"

#include <commctrl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "resource.h"
#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/Paths.h"
#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/TextFormat.h"
#include "runtime/VmSearch.h"
#include "base/WinHandles.h"

namespace {

constexpr int blockSize = 512;
constexpr int headerReadSize = 500;
constexpr int nameFieldSize = 100;
constexpr int sizeOffset = 124;
constexpr int sizeFieldSize = 12;
constexpr int typeOffset = 156;
constexpr int magicOffset = 257;
constexpr int longNameLimit = AppendedFormat::maxValueUnits;
constexpr unsigned copyChunkBytes = 32768;
constexpr DWORD progressIntervalMillis = 200;

constexpr wchar_t corruptedText[] =
    L"The bundled JRE is corrupted. If you downloaded the setup file please download it again.";
constexpr wchar_t unusableText[] = L"Could not use bundled JRE. Please send this log file to your software vendor:";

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

// More compressed bytes behind what is left; false on a read error.
bool readInput(InflatedStream& stream) {
    z_stream& z = stream.z;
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
            stream.ended = z.avail_in == 0 && stream.inputEnded;
            continue;
        }
        if (z.avail_in == 0 && stream.inputEnded) {
            stream.streamError = Z_BUF_ERROR;
            stream.ended = true;
            break;
        }
        z.next_out = reinterpret_cast<Bytef*>(block.bytes.data() + block.length);
        z.avail_out = InflatedStream::blockBytes - block.length;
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
        if (stream.stop) break;
        bool more = inflateBlock(stream, stream.blocks[n % InflatedStream::blockCount]);
        ReleaseSemaphore(stream.filledBlocks.get(), 1, nullptr);
        if (!more) break;
    }
    return 0;
}

// false when the archive cannot be opened. Without a thread the reader
// inflates each block itself.
bool startInflating(InflatedStream& stream, const std::string& path) {
    stream.file.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!stream.file) return false;
    stream.inflating = inflateInit2(&stream.z, 15 + 16) == Z_OK;  // gzip only
    stream.z.next_in = stream.input.data();
    stream.plain = !gzipMagicFollows(stream);
    constexpr LONG slots = InflatedStream::blockCount;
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
    if (stream.inflating) inflateEnd(&stream.z);
}

// false at the end of the data.
bool nextBlock(InflatedStream& stream) {
    if (stream.current && stream.current->last) return false;
    InflatedStream::Block& block = stream.blocks[stream.taken++ % InflatedStream::blockCount];
    if (stream.thread) {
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
            continue;
        }
        unsigned piece = static_cast<unsigned>(std::min<int64_t>(stream.current->length - stream.offset, count - done));
        if (into) std::memcpy(into + done, stream.current->bytes.data() + stream.offset, piece);
        stream.offset += piece;
        done += piece;
    }
    stream.position += done;
    return done;
}

bool streamFailed(const InflatedStream& stream) { return stream.current && stream.current->failed; }

// gzread: the bytes read, or -1 when a read error ends the data first.
int streamRead(InflatedStream& stream, char* into, unsigned count) {
    int64_t got = moveThrough(stream, into, count);
    if (got < count) {
        if (streamFailed(stream)) return -1;
        stream.past = true;
    }
    return static_cast<int>(got);
}

// gzseek forward: fails only on a read error.
bool streamSkip(InflatedStream& stream, int64_t count) {
    return moveThrough(stream, nullptr, count) == count || !streamFailed(stream);
}

// Small files are written by writer threads while the archive is read on:
// under Wine creating a file costs more than inflating it, and two threads
// create files at about 1.6 times the rate of one. They are handed over in
// batches, since under Wine every wait and every signal is a wineserver
// request too. The batches bound the memory whatever the archive's size.
//
// The order the writers use must not show: the log and the files are those
// of entries extracted one after another. So every entry handed on gets a
// sequence number, and its "extracting" line is logged once it and all
// before it are done; a name always goes to the same writer, and a writer
// that finds its file there already leaves it to the reading thread, which
// writes it in archive order when logging it; whatever depends on a queued
// file (its name again, a directory at or above it) waits until the queue is
// done. A failure stops the writers at once for every later entry, and what
// they or the reading thread had made for later entries before it was known
// is removed again.
enum class WriteFailure { none, cannotCreate, writeFailed, cutShort, exists };
enum TaskState : LONG { taskQueued, taskDone, taskSkipped };
constexpr LONG noLimit = 0x7FFFFFFF;

struct WriteTask {
    std::string name;
    std::string key;  // the full path in lower case, without a separator at the end
    std::vector<char> data;
    LONG sequence = 0;
    int64_t size = 0;
    int64_t copied = 0;
    bool directory = false;  // a directory the reading thread created
    bool created = false;    // a file or directory that was not there before
    WriteFailure failure = WriteFailure::none;
    volatile LONG state = taskQueued;  // done from the start for what the reading thread wrote
};

struct WriteBatch {
    std::vector<WriteTask> tasks;  // the first count are in use; none: the writer stops
    size_t count = 0;
    size_t bytes = 0;
};

struct FileWriters;

// Batches are counted on without end; batch n uses slot n % batchCount.
struct FileWriter {
    static constexpr int batchCount = 4;
    static constexpr size_t batchFiles = 32;
    static constexpr size_t batchBytes = 512 * 1024;
    WriteBatch batches[batchCount];
    Handle freeBatches, filledBatches, thread;
    int filling = 0;       // the batch the reading thread fills next
    bool holding = false;  // the reading thread holds that batch
    int claimed = 0;       // signals taken from freeBatches: batch n is written once claimed > n + batchCount
    int logged = 0;        // the batch and task whose line comes next
    size_t loggedTasks = 0;
    int written = 0;  // the writer's next batch
    FileWriters* all = nullptr;
};

struct FileWriters {
    static constexpr int writerCount = 2;
    static constexpr int64_t fileLimit = AppendedFormat::smallRuntimeFileBytes;  // larger files the reading thread writes itself
    FileWriter writers[writerCount];
    int started = 0;
    LONG sequence = 0;  // the last handed on
    LONG logged = 0;    // the last logged
    volatile LONG limit = noLimit;  // no entry after this one is to be written
    LONG failedAt = 0;              // the entry whose failure is logged, once
};

// One untar run: the archive and the two flags that decide its result.
struct TarReader {
    InflatedStream& archive;
    FileWriters& writers;
    HWND window;
    int total;
    std::string destination;  // absolute
    bool foundFile = false;
    bool success = false;
    DWORD lastProgress = 0;
    int lastPosition = -1;
    std::string cannotCreate{};  // the file that could not be created
};

// Shared by the start-up thread and the pack200 progress thread, which
// frees it once the expansion is done.
struct PackProgress {
    HWND window = nullptr;
    DWORD stepMillis = 0;
    std::atomic<bool> done{false};
};

// "" when the system cannot form one.
std::string absolutePath(const std::string& path) {
    DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::string full(needed, '\0');
    DWORD n = GetFullPathNameA(path.c_str(), needed, &full[0], nullptr);
    full.resize(n < needed ? n : 0);
    return full;
}

// The octal size field: blanks and zeros in front are skipped, a blank after
// the first digit ends it. -1 when it is no usable size (negative, or more
// than a signed 32-bit number), which a backward seek would turn into a loop.
int64_t entrySize(const char* header) {
    const char* field = header + sizeOffset;
    int64_t value = 0;
    bool started = false;
    for (int i = 0; i < sizeFieldSize && field[i] != '\0'; ++i) {
        char c = field[i];
        if (!started && (c == ' ' || c == '0')) continue;
        if (started && c == ' ') break;
        started = true;
        value = value * 8 + (c - '0');
        if (value < 0 || value > INT32_MAX) return -1;
    }
    return value;
}

bool settleWriters(TarReader& tar);

// A fault the reading thread finds comes after the files before it: their
// lines first, and nothing of it when one of them failed.
bool entryFailed(TarReader& tar, const std::wstring& text) {
    if (settleWriters(tar)) logError(L"%s", text.c_str());
    return false;
}

void endOfEntries(TarReader& tar, const wchar_t* reason) {
    tar.success = tar.foundFile;
    if (!tar.foundFile) entryFailed(tar, reason);
}

// Reads the next header block; false when the entries end or reading fails.
bool readHeader(TarReader& tar, char* header) {
    if (tar.archive.past) {
        endOfEntries(tar, L"unexpected eof");
        return false;
    }
    std::memset(header, 0, blockSize);
    if (streamRead(tar.archive, header, headerReadSize) < 0) return entryFailed(tar, L"gzread failed");
    if (std::memcmp(header + magicOffset, "ustar", 5) != 0) {
        endOfEntries(tar, L"no magic number");
        return false;
    }
    if (!streamSkip(tar.archive, blockSize - headerReadSize)) return entryFailed(tar, L"gzseek 1 failed");
    return true;
}

bool skipPadding(TarReader& tar, int64_t size, const wchar_t* failure) {
    long padding = static_cast<long>((blockSize - size % blockSize) % blockSize);
    return padding == 0 || streamSkip(tar.archive, padding) || entryFailed(tar, failure);
}

// Only a new position is sent: each message waits for the dialog's thread,
// which costs more than unpacking a small file.
void showUnpackProgress(TarReader& tar) {
    tar.lastProgress = GetTickCount();
    if (tar.total <= 0) return;  // no size configured: nothing to measure against
    int64_t percent = tar.archive.position * 100 / tar.total;
    int position = 100 + static_cast<int>(std::min<int64_t>(percent, 100));
    if (position == tar.lastPosition) return;
    tar.lastPosition = position;
    setProgressPosition(tar.window, position);
}

// The archive's names come from outside (a download, too): a name that is
// absolute, names a drive or stream, or climbs out with ".." must not be
// written, and neither may anything Windows resolves outside the destination.
bool staysInside(const std::string& name, const std::string& destination) {
    if (destination.empty()) return false;
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
    if (name.find(':') != std::string::npos) return false;
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find_first_of("\\/", start), name.size());
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    std::string full = absolutePath(name);
    std::string inside = destination.back() == '\\' ? destination : destination + "\\";
    return full + "\\" == inside || full.compare(0, inside.size(), inside) == 0;
}

void lowerLimit(FileWriters& writers, LONG sequence) {
    for (LONG now = writers.limit; sequence < now; now = writers.limit)
        InterlockedCompareExchange(&writers.limit, sequence, now);
}

// Wine creates a new file faster with CREATE_NEW than with CREATE_ALWAYS.
// Only in archive order may a file that exists already be replaced.
Handle createEntryFile(const std::string& name, bool replace, bool& created) {
    Handle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    created = static_cast<bool>(file);
    if (!file && replace && GetLastError() == ERROR_FILE_EXISTS)
        file.reset(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file;
}

bool writeChunk(HANDLE file, const char* bytes, unsigned count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

// A file read whole, in the same chunks as a large one.
void writeEntryFile(WriteTask& task, bool replace) {
    Handle file = createEntryFile(task.name, replace, task.created);
    task.failure = file ? WriteFailure::none
                        : GetLastError() == ERROR_FILE_EXISTS ? WriteFailure::exists : WriteFailure::cannotCreate;
    for (size_t at = 0; file && at < task.data.size(); at += copyChunkBytes) {
        unsigned count = static_cast<unsigned>(std::min<size_t>(copyChunkBytes, task.data.size() - at));
        if (!writeChunk(file.get(), task.data.data() + at, count)) {
            task.failure = WriteFailure::writeFailed;
            break;
        }
    }
    task.copied = task.failure == WriteFailure::none ? task.size : 0;
}

DWORD WINAPI writeFiles(void* parameter) {
    auto& writer = *static_cast<FileWriter*>(parameter);
    for (;;) {
        WaitForSingleObject(writer.filledBatches.get(), INFINITE);
        WriteBatch& batch = writer.batches[writer.written++ % FileWriter::batchCount];
        if (batch.count == 0) return 0;
        for (size_t i = 0; i < batch.count; ++i) {
            WriteTask& task = batch.tasks[i];
            if (task.state != taskQueued) continue;
            LONG state = taskSkipped;
            if (task.sequence <= writer.all->limit) {
                writeEntryFile(task, false);
                if (task.failure == WriteFailure::cannotCreate || task.failure == WriteFailure::writeFailed)
                    lowerLimit(*writer.all, task.sequence);
                state = taskDone;
            }
            InterlockedExchange(&task.state, state);
        }
        ReleaseSemaphore(writer.freeBatches.get(), 1, nullptr);
    }
}

void startWriters(FileWriters& writers) {
    constexpr LONG batches = FileWriter::batchCount;
    for (FileWriter& writer : writers.writers) {
        writer.freeBatches.reset(CreateSemaphoreW(nullptr, batches, batches, nullptr));
        writer.filledBatches.reset(CreateSemaphoreW(nullptr, 0, batches, nullptr));
        writer.all = &writers;
        if (writer.freeBatches && writer.filledBatches)
            writer.thread.reset(CreateThread(nullptr, 0, writeFiles, &writer, 0, nullptr));
        if (!writer.thread) return;  // the writers started so far do the work
        ++writers.started;
    }
}

void submitBatch(FileWriter& writer) {
    writer.holding = false;
    ++writer.filling;
    ReleaseSemaphore(writer.filledBatches.get(), 1, nullptr);
}

// Hands over the batches the reading thread has begun.
void submitHeld(FileWriters& writers) {
    for (int w = 0; w < writers.started; ++w) {
        FileWriter& writer = writers.writers[w];
        if (writer.holding && writer.batches[writer.filling % FileWriter::batchCount].count > 0) submitBatch(writer);
    }
}

// Waits until the writer has written the batch (handing it over first if
// the reading thread still holds it).
void waitWritten(FileWriter& writer, int batch) {
    if (writer.holding && writer.filling == batch) submitBatch(writer);
    for (; writer.claimed <= batch + FileWriter::batchCount; ++writer.claimed)
        WaitForSingleObject(writer.freeBatches.get(), INFINITE);
}

// The task whose line the writer's entries log next, if it has one.
WriteTask* nextToLog(FileWriter& writer) {
    while (writer.logged < writer.filling || (writer.logged == writer.filling && writer.holding)) {
        WriteBatch& batch = writer.batches[writer.logged % FileWriter::batchCount];
        if (writer.loggedTasks < batch.count) return &batch.tasks[writer.loggedTasks];
        if (writer.logged == writer.filling) break;
        ++writer.logged;
        writer.loggedTasks = 0;
    }
    return nullptr;
}

// Every entry not logged yet, in no particular order.
template <typename Visit> void forEachUnlogged(FileWriters& writers, Visit visit) {
    for (int w = 0; w < writers.started; ++w) {
        FileWriter& writer = writers.writers[w];
        int last = writer.holding ? writer.filling : writer.filling - 1;
        for (int b = writer.logged; b <= last; ++b) {
            WriteBatch& batch = writer.batches[b % FileWriter::batchCount];
            for (size_t i = b == writer.logged ? writer.loggedTasks : 0; i < batch.count; ++i) visit(batch.tasks[i]);
        }
    }
}

// false when the file failed: its failure is logged as an untar of one
// entry after another logs it, and the run stops.
bool logOutcome(TarReader& tar, const std::string& name, WriteFailure failure, int64_t copied, int64_t size) {
    if (failure == WriteFailure::cannotCreate) {
        tar.cannotCreate = name;
        return false;
    }
    if (failure == WriteFailure::writeFailed)
        logError(L"stream error");
    else if (copied < size)
        logError(L"sizes don't match: %d, %d", static_cast<int>(copied), static_cast<int>(size));
    else
        return true;
    logError(L"extract file failed");
    return false;
}

void logExtracting(const std::string& name, int64_t size) {
    logInfo(L"extracting %S (size %d)", name.c_str(), static_cast<int>(size));
}

bool logTask(TarReader& tar, WriteTask& task) {
    if (task.directory) return true;
    logExtracting(task.name, task.size);
    if (task.failure == WriteFailure::exists) writeEntryFile(task, true);
    return logOutcome(tar, task.name, task.failure, task.copied, task.size);
}

// Logs the entries handed on, in archive order, as far as they are done
// (waiting for the writers as far as `until`'s batch before its slot is
// reused, or for all with untilAll). false once a failure is logged.
bool logDone(TarReader& tar, FileWriter* until, bool untilAll) {
    FileWriters& writers = tar.writers;
    while (writers.failedAt == 0) {
        if (until && until->logged > until->filling - FileWriter::batchCount) return true;
        FileWriter* owner = nullptr;
        WriteTask* task = nullptr;
        for (int w = 0; w < writers.started && !task; ++w) {
            task = nextToLog(writers.writers[w]);
            owner = &writers.writers[w];
            if (task && task->sequence != writers.logged + 1) task = nullptr;
        }
        if (!task) return true;
        if (task->state == taskQueued) {
            if (!until && !untilAll) return true;
            waitWritten(*owner, owner->logged);
            continue;
        }
        if (task->state == taskSkipped) return false;  // cancelled
        if (!logTask(tar, *task)) {
            writers.failedAt = task->sequence;
            lowerLimit(writers, task->sequence);
            return false;
        }
        ++writers.logged;
        ++owner->loggedTasks;
    }
    return false;
}

// Waits until every entry handed on is written and logged; false when one failed.
bool settleWriters(TarReader& tar) {
    submitHeld(tar.writers);
    for (int w = 0; w < tar.writers.started; ++w) waitWritten(tar.writers.writers[w], tar.writers.writers[w].filling - 1);
    return logDone(tar, nullptr, true);
}

// Once the writers are idle after a failure: what was made for later
// entries before the failure was known goes again, files first, then
// directories from the deepest.
void removeLaterEntries(FileWriters& writers) {
    LONG failedAt = writers.failedAt;
    forEachUnlogged(writers, [&](WriteTask& later) {
        if (later.sequence > failedAt && later.created && !later.directory) DeleteFileA(later.name.c_str());
    });
    for (bool removed = true; removed;) {
        removed = false;
        forEachUnlogged(writers, [&](WriteTask& later) {
            if (later.sequence > failedAt && later.created && later.directory && RemoveDirectoryA(later.name.c_str())) {
                later.created = false;
                removed = true;
            }
        });
    }
}

void stopWriters(FileWriters& writers) {
    for (int w = 0; w < writers.started; ++w) {
        FileWriter& writer = writers.writers[w];
        if (!writer.holding) waitWritten(writer, writer.filling - FileWriter::batchCount);
        writer.batches[writer.filling % FileWriter::batchCount].count = 0;  // the writer stops
        submitBatch(writer);
        WaitForSingleObject(writer.thread.get(), INFINITE);
    }
}

// Entries are handed on while any before them are not logged yet.
bool pending(const FileWriters& writers) { return writers.logged != writers.sequence; }

std::string pathKey(const std::string& name) {
    std::string key = absolutePath(name);
    CharLowerBuffA(&key[0], static_cast<DWORD>(key.size()));
    if (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

// Whether an entry not logged yet is at the path or below it.
bool dependsOnPending(FileWriters& writers, const std::string& key) {
    bool found = false;
    forEachUnlogged(writers, [&](const WriteTask& task) {
        found = found || (task.key.compare(0, key.size(), key) == 0 &&
                          (task.key.size() == key.size() || task.key[key.size()] == '\\'));
    });
    return found;
}

// A new entry at the end of its writer's batch, or none when an entry before
// it failed meanwhile.
WriteTask* handOn(TarReader& tar, const std::string& key) {
    FileWriter& writer = tar.writers.writers[std::hash<std::string>()(key) % tar.writers.started];
    WriteBatch& batch = writer.batches[writer.filling % FileWriter::batchCount];
    if (!writer.holding) {
        for (; writer.claimed <= writer.filling; ++writer.claimed)
            WaitForSingleObject(writer.freeBatches.get(), INFINITE);
        if (!logDone(tar, &writer, false)) return nullptr;  // the slot's batch must be logged before it is reused
        batch.count = 0;
        batch.bytes = 0;
        writer.holding = true;
    }
    if (batch.tasks.size() <= batch.count) batch.tasks.resize(batch.count + 1);
    WriteTask& task = batch.tasks[batch.count++];
    task.key = key;
    task.sequence = ++tar.writers.sequence;
    task.data.clear();
    task.directory = false;
    task.created = false;
    task.failure = WriteFailure::none;
    task.state = taskDone;
    return &task;
}

void submitWhenFull(TarReader& tar, const WriteTask& task) {
    FileWriter& writer = tar.writers.writers[std::hash<std::string>()(task.key) % tar.writers.started];
    WriteBatch& batch = writer.batches[writer.filling % FileWriter::batchCount];
    batch.bytes += task.data.size();
    if (batch.count == FileWriter::batchFiles || batch.bytes >= FileWriter::batchBytes) submitBatch(writer);
}

// Copies the entry's data into the file as it is read; false on a write error.
bool copyEntryFile(TarReader& tar, HANDLE file, int64_t size, int64_t& copied) {
    std::vector<char> buffer(copyChunkBytes);
    while (copied < size) {
        unsigned want = static_cast<unsigned>(std::min<int64_t>(copyChunkBytes, size - copied));
        int got = streamRead(tar.archive, buffer.data(), want);
        if (got <= 0) break;
        if (!writeChunk(file, buffer.data(), static_cast<unsigned>(got))) return false;
        copied += got;
        if (tar.window && GetTickCount() - tar.lastProgress > progressIntervalMillis) showUnpackProgress(tar);
    }
    return true;
}

// A file the reading thread writes itself: a large one as it is read, or a
// small one cut short by the end of the archive. While entries before it are
// not logged it is written ahead as a new file and logged in its turn; a
// file it would replace, or one that cannot be created, waits for them.
bool writeOwnFile(TarReader& tar, const std::string& name, const std::string& key, int64_t size,
                  std::vector<char>* data) {
    FileWriters& writers = tar.writers;
    if (pending(writers) && (data || dependsOnPending(writers, key)) && !settleWriters(tar)) return false;
    bool ahead = pending(writers);
    bool created = false;
    if (ahead) submitHeld(writers);  // the writers go on with the small files before it meanwhile
    if (!ahead) logExtracting(name, size);
    Handle file = createEntryFile(name, !ahead, created);
    if (!file && ahead) {
        if (!settleWriters(tar)) return false;
        ahead = false;
        logExtracting(name, size);
        file = createEntryFile(name, true, created);
    }
    if (!file) {
        tar.cannotCreate = name;
        return false;
    }
    int64_t copied = 0;
    bool written = data ? writeChunk(file.get(), data->data(), static_cast<unsigned>(data->size()))
                        : copyEntryFile(tar, file.get(), size, copied);
    if (data) copied = static_cast<int64_t>(data->size());
    file.reset();  // closed, so that it can go again
    WriteFailure failure = written ? WriteFailure::none : WriteFailure::writeFailed;
    if (written && copied < size) failure = WriteFailure::cutShort;
    tar.foundFile = tar.foundFile || failure == WriteFailure::none;
    if (!ahead) return logOutcome(tar, name, failure, copied, size);
    WriteTask* task = handOn(tar, key);
    if (!task) {  // an entry before it failed meanwhile
        if (created) DeleteFileA(name.c_str());
        return false;
    }
    task->name = name;
    task->size = size;
    task->copied = copied;
    task->created = created;
    task->failure = failure;
    submitWhenFull(tar, *task);
    if (failure != WriteFailure::none) lowerLimit(writers, task->sequence);
    return true;
}

bool extractFileEntry(TarReader& tar, std::string& name, int64_t size) {
    if (tar.window) showUnpackProgress(tar);
    if (tar.writers.started == 0) return writeOwnFile(tar, name, {}, size, nullptr);
    std::string key = pathKey(name);
    if (size > FileWriters::fileLimit) return writeOwnFile(tar, name, key, size, nullptr);
    std::vector<char> data(static_cast<size_t>(size));
    int got = size > 0 ? streamRead(tar.archive, data.data(), static_cast<unsigned>(size)) : 0;
    if (got != size) {
        data.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return writeOwnFile(tar, name, key, size, &data);
    }
    WriteTask* task = handOn(tar, key);
    if (!task) return false;
    task->name.swap(name);
    task->data.swap(data);
    task->size = size;
    task->state = taskQueued;
    tar.foundFile = true;
    submitWhenFull(tar, *task);
    return true;
}

// A directory that exists already is no error, as one that cannot be made
// is none: a file for it would fail.
bool extractDirectoryEntry(TarReader& tar, const std::string& name) {
    FileWriters& writers = tar.writers;
    std::string key = pending(writers) ? pathKey(name) : std::string();
    if (!key.empty() && dependsOnPending(writers, key) && !settleWriters(tar)) return false;
    if (!CreateDirectoryA(name.c_str(), nullptr) || !pending(writers)) return true;
    WriteTask* task = handOn(tar, key);
    if (!task) {
        RemoveDirectoryA(name.c_str());
        return false;
    }
    task->name = name;
    task->directory = true;
    task->created = true;
    submitWhenFull(tar, *task);
    return true;
}

bool extractEntry(TarReader& tar, char* header) {
    int64_t size = entrySize(header);
    char type = header[typeOffset];
    std::string name;
    if (type == 'L') {
        if (size < 0 || size > longNameLimit) return entryFailed(tar, L"gzread failed for long file name");
        name.assign(static_cast<size_t>(size), '\0');
        if (size > 0 && streamRead(tar.archive, &name[0], static_cast<unsigned>(size)) != size)
            return entryFailed(tar, L"gzread failed for long file name");
        name.resize(std::strlen(name.c_str()));
        if (!skipPadding(tar, size, L"gzseek 4 failed") || !readHeader(tar, header)) return false;
        size = entrySize(header);
        type = header[typeOffset];
    } else {
        name.assign(header, strnlen(header, nameFieldSize));
        std::replace(name.begin(), name.end(), '/', '\\');
    }
    if (size < 0) return entryFailed(tar, formatText(L"invalid size of %S", name.c_str()));
    if ((type == '0' || type == '5') && !staysInside(name, tar.destination))
        return entryFailed(tar, formatText(L"refusing %S: it would be written outside the JRE directory", name.c_str()));
    if (type == '5') {
        if (!extractDirectoryEntry(tar, name)) return false;
    } else if (type == '0') {
        if (!extractFileEntry(tar, name, size)) return false;
    } else if (size > 0 && !streamSkip(tar.archive, size)) {
        return entryFailed(tar, L"gzseek 2 failed");
    }
    return skipPadding(tar, size, L"gzseek 3 failed");
}

DWORD WINAPI advancePackProgress(void* parameter) {
    auto* progress = static_cast<PackProgress*>(parameter);
    for (int position = 200; !progress->done && position < 300;) {
        Sleep(progress->stepMillis);
        position += 10;
        setProgressPosition(progress->window, position);
    }
    while (!progress->done) Sleep(50);
    delete progress;
    return 0;
}

// False when unpack200 could not be started.
bool expandShippedRuntime(HWND window, DWORD unpackMillis) {
    logInfo(L"JRE is packed");
    PackProgress* progress = nullptr;
    if (window) {
        progress = new PackProgress;
        progress->window = window;
        progress->stepMillis = unpackMillis / 10;
        Handle thread(CreateThread(nullptr, 0, advancePackProgress, progress, 0, nullptr));
        if (thread) {
            SetThreadPriority(thread.get(), THREAD_PRIORITY_ABOVE_NORMAL);
        } else {
            delete progress;
            progress = nullptr;
        }
    }
    bool expanded = expandRuntimeDirectory("jre") && expandRuntimeDirectory("jre\\jre");
    if (progress) progress->done = true;
    return expanded;
}

}  // namespace

UntarResult untar(const std::string& archivePath, const std::string& destination, HWND window, int total) {
    std::string previous = currentDirectory();
    InflatedStream stream;
    if (!startInflating(stream, archivePath)) {
        logError(L"Could not open gz-file");
        return {};
    }
    FileWriters writers;
    TarReader tar{stream, writers, window, total, {}};
    bool cancelled = false;
    if (!SetCurrentDirectoryA(destination.c_str())) {
        logError(L"Could not change to %S (%d)", destination.c_str(), GetLastError());
    } else {
        tar.destination = currentDirectory();
        startWriters(writers);
        std::vector<char> header(blockSize);
        // A failure a writer finds stops the reading at once.
        while (!(cancelled = workCancelled()) && writers.limit == noLimit && readHeader(tar, header.data()) &&
               extractEntry(tar, header.data())) {
        }
        if (cancelled) lowerLimit(writers, 0);  // what is still queued is not written
        // The writers work in the destination, the current directory.
        if (!settleWriters(tar)) tar.success = false;
        if (writers.failedAt != 0) removeLaterEntries(writers);
        stopWriters(writers);
        SetCurrentDirectoryA(previous.c_str());
    }
    // What follows the entries is read to the end of the stream, so that a
    // gzip stream cut short or failing its data check is seen wherever the
    // damage is.
    if (tar.success && !streamSkip(stream, INT64_MAX)) {
        logError(L"gzread failed");
        tar.success = false;
    }
    stopInflating(stream);
    if (tar.success && stream.streamError == Z_BUF_ERROR) {
        logError(L"the archive ends before its compressed data does");
        tar.success = false;
    }
    if (!tar.cannotCreate.empty()) {
        std::wstring text = formatText(L"Could not open file %S\n", tar.cannotCreate.c_str());
        logError(L"%s", text.c_str());
        return {false, text};
    }
    if (cancelled) {
        // A cancel is no fault of the archive.
        logInfo(L"untaring JRE was cancelled");
        return {false, {}, true};
    }
    if (tar.success)
        logInfo(L"untaring JRE was successful");
    else
        logError(L"untaring JRE was unsuccessful");
    return {tar.success, {}};
}

ShippedOutcome unpackShippedRuntime(HWND window) {
    DWORD started = GetTickCount();
    logInfo(L"extracting JRE");
    if (!CreateDirectoryA("jre", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) logError(L"Could not create JRE dir");
    UntarResult unpacked = untar("jre.tar.gz", "jre", window, configInt(Key::runtimeArchiveSize));
    if (!unpacked.fileNotCreated.empty()) return {ShippedResult::fileNotCreated, unpacked.fileNotCreated};
    if (!unpacked.success) {
        // After a cancel the start-up thread stops at its next checkpoint.
        if (unpacked.cancelled) return {ShippedResult::damaged, {}};
        logError(L"Could not untar JRE");
        return {ShippedResult::damaged, corruptedText};
    }
    DeleteFileA("jre.tar.gz");
    DWORD unpackMillis = GetTickCount() - started;
    if (configInt(Key::pack200Runtime) != 0 && !expandShippedRuntime(window, unpackMillis))
        return {ShippedResult::unpack200Failed, {}};
    return useShippedRuntime();
}

ShippedOutcome useShippedRuntime() {
    std::string home = absolutePath("jre");
    logInfo(L"JRE dir: %S", home.c_str());
    RuntimeLoad load = LoadDLL(false, home.c_str(), false);
    if (load == RuntimeLoad::notLoaded) {
        logError(L"Could not load bundled JRE. Trying to find another JRE.");
        load = LoadDLL(false, nullptr, false);
        if (load == RuntimeLoad::notLoaded) logError(L"Could not find another JRE.");
    }
    switch (load) {
    case RuntimeLoad::loaded: return {};
    case RuntimeLoad::unpack200Failed: return {ShippedResult::unpack200Failed, {}};
    case RuntimeLoad::notLoaded: break;
    }
    return {ShippedResult::notLoaded, unusableText};
}
