// Small files are written by writer threads while the archive is read on:
// creating a file costs more than inflating it. Their number follows from
// that work, not from the processors: a small file is three requests to the
// file system (create, write, close; under Wine each a round trip to the
// one wineserver), and four writers keep more of them in flight, so that
// the waits for the answers overlap. They are handed over in batches, since
// under Wine every wait and every signal is a wineserver request too. The
// batches bound the memory whatever the archive's size (at the peak of a
// 111 MB runtime of 3,000 files: 31 MiB with four writers, 26 MiB with two).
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
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AppendedFormat.h"
#include "base/WinHandles.h"

// Files are written in chunks of this size, whoever writes them.
constexpr unsigned copyChunkBytes = 32768;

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
    static constexpr size_t batchBytes = 256 * 1024;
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
    static constexpr int writerCount = 4;
    static constexpr int64_t fileLimit = AppendedFormat::smallRuntimeFileBytes;  // larger files the reading thread writes itself
    FileWriter writers[writerCount];
    int started = 0;
    LONG sequence = 0;  // the last handed on
    LONG logged = 0;    // the last logged
    volatile LONG limit = noLimit;  // no entry after this one is to be written
    LONG failedAt = 0;              // the entry whose failure is logged, once
    std::string cannotCreate{};     // the file that could not be created
};

// No entry after sequence is to be written.
void lowerLimit(FileWriters& writers, LONG sequence);
// Only in archive order may a file that exists already be replaced.
Handle createEntryFile(const std::string& name, bool replace, bool& created);
bool writeChunk(HANDLE file, const char* bytes, unsigned count);
// Starts the writer threads; with none started the reading thread writes
// every file itself.
void startWriters(FileWriters& writers);
// Hands over the batches the reading thread has begun.
void submitHeld(FileWriters& writers);
void logExtracting(const std::string& name, int64_t size);
// false when the file failed: its failure is logged as an untar of one
// entry after another logs it, and the run stops.
bool logOutcome(FileWriters& writers, const std::string& name, WriteFailure failure, int64_t copied, int64_t size);
// Waits until every entry handed on is written and logged; false when one failed.
bool settleWriters(FileWriters& writers);
// Once the writers are idle after a failure: what was made for later
// entries before the failure was known goes again, files first, then
// directories from the deepest.
void removeLaterEntries(FileWriters& writers);
void stopWriters(FileWriters& writers);
// Entries are handed on while any before them are not logged yet.
bool pending(const FileWriters& writers);
// Whether an entry not logged yet is at the path or below it.
bool dependsOnPending(FileWriters& writers, const std::string& key);
// A new entry at the end of its writer's batch, or none when an entry before
// it failed meanwhile.
WriteTask* handOn(FileWriters& writers, const std::string& key);
void submitWhenFull(FileWriters& writers, const WriteTask& task);
