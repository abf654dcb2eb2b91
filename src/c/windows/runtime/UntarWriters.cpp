/*
 * Writes extracted files on several threads while the log and the final files look as if entries
 * were handled one by one. The reading thread adds entries to batches with handOn, submitWhenFull
 * passes full batches on, and each writer thread takes its batches in order and marks every task
 * done or skipped. Two semaphores per writer carry ownership of the batch slots, while logDone
 * walks the tasks by sequence number across all writers. After a failure the order is
 * settleWriters, removeLaterEntries, stopWriters, since stopping overwrites a slot that removal
 * may still have to look at.
 */
#include "runtime/UntarWriters.h"

#include <algorithm>
#include <functional>

#include "base/DiagnosticLog.h"

namespace {

// A file read whole, in the same chunks as a large one.
void writeEntryFile(WriteTask& task, bool replace) {
    // With replace false an existing file is left untouched and reported as exists, which logTask
    // resolves later in archive order. Empty data still creates the file, because only the loop is
    // skipped. 70000 bytes go out as 32768, 32768 and 4464.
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

// Body of a writer thread. It touches a batch only between taking filledBatches and releasing
// freeBatches, and its own counter finds the slot, so batches are processed in the order they were
// submitted.
DWORD WINAPI writeFiles(void* parameter) {
    auto& writer = *static_cast<FileWriter*>(parameter);
    for (;;) {
        WaitForSingleObject(writer.filledBatches.get(), INFINITE);
        WriteBatch& batch = writer.batches[writer.written++ % FileWriter::batchCount];
        if (batch.count == 0) return 0;
        for (size_t i = 0; i < batch.count; ++i) {
            WriteTask& task = batch.tasks[i];
            // A task that is not queued was already dealt with by the reading thread and is in the
            // batch only for its place in the log.
            if (task.state != taskQueued) continue;
            LONG state = taskSkipped;
            if (task.sequence <= writer.all->limit) {
                writeEntryFile(task, false);
                // The limit is lowered before the task is marked done, so other writers stop
                // early. A file that exists already is no failure yet and leaves the limit alone.
                if (task.failure == WriteFailure::cannotCreate || task.failure == WriteFailure::writeFailed)
                    lowerLimit(*writer.all, task.sequence);
                state = taskDone;
            }
            // The interlocked exchange publishes the state after failure, copied and created are
            // set, so a reader that sees it done can use those fields.
            InterlockedExchange(&task.state, state);
        }
        ReleaseSemaphore(writer.freeBatches.get(), 1, nullptr);
    }
}

void submitBatch(FileWriter& writer) {
    writer.holding = false;
    ++writer.filling;
    // The signal comes last: from here the batch belongs to the writer, so its count and tasks
    // must be complete.
    ReleaseSemaphore(writer.filledBatches.get(), 1, nullptr);
}

// Waits until the writer has written the batch (handing it over first if
// the reading thread still holds it).
void waitWritten(FileWriter& writer, int batch) {
    // A batch still held would never be written, and the wait below would never end.
    if (writer.holding && writer.filling == batch) submitBatch(writer);
    // The semaphore starts with batchCount signals, and each written batch adds one. Batch 0 is
    // therefore known to be written after the fifth signal, when claimed is 5.
    for (; writer.claimed <= batch + FileWriter::batchCount; ++writer.claimed)
        WaitForSingleObject(writer.freeBatches.get(), INFINITE);
}

// The task whose line the writer's entries log next, if it has one.
WriteTask* nextToLog(FileWriter& writer) {
    while (writer.logged < writer.filling || (writer.logged == writer.filling && writer.holding)) {
        WriteBatch& batch = writer.batches[writer.logged % FileWriter::batchCount];
        if (writer.loggedTasks < batch.count) return &batch.tasks[writer.loggedTasks];
        // The batch being filled can still grow, so the log position must not move past it.
        if (writer.logged == writer.filling) break;
        ++writer.logged;
        writer.loggedTasks = 0;
    }
    return nullptr;
}

// Every entry not logged yet, in no particular order.
template <typename Visit> void forEachUnlogged(FileWriters& writers, Visit visit) {
    // Covers the batches from the log position up to the last one begun. Writers may be running
    // meanwhile, so a visitor that reads fields they set, such as created, needs them idle first.
    for (int w = 0; w < writers.started; ++w) {
        FileWriter& writer = writers.writers[w];
        int last = writer.holding ? writer.filling : writer.filling - 1;
        for (int b = writer.logged; b <= last; ++b) {
            WriteBatch& batch = writer.batches[b % FileWriter::batchCount];
            for (size_t i = b == writer.logged ? writer.loggedTasks : 0; i < batch.count; ++i) visit(batch.tasks[i]);
        }
    }
}

bool logTask(FileWriters& writers, WriteTask& task) {
    if (task.directory) return true;
    logExtracting(task.name, task.size);
    // All earlier entries are finished by now, so replacing the file gives the same result as
    // extracting in sequence.
    if (task.failure == WriteFailure::exists) writeEntryFile(task, true);
    return logOutcome(writers, task.name, task.failure, task.copied, task.size);
}

// Logs the entries handed on, in archive order, as far as they are done
// (waiting for the writers as far as `until`'s batch before its slot is
// reused, or for all with untilAll). false once a failure is logged.
bool logDone(FileWriters& writers, FileWriter* until, bool untilAll) {
    while (writers.failedAt == 0) {
        // Batch n reuses the slot of batch n - 4. With filling at 4, logged must be above 0,
        // meaning that batch 0 is completely logged.
        if (until && until->logged > until->filling - FileWriter::batchCount) return true;
        FileWriter* owner = nullptr;
        WriteTask* task = nullptr;
        for (int w = 0; w < writers.started && !task; ++w) {
            task = nextToLog(writers.writers[w]);
            owner = &writers.writers[w];
            // Sequence numbers run across all writers, so the next line belongs to exactly one of
            // them; the others' next tasks have to wait for it.
            if (task && task->sequence != writers.logged + 1) task = nullptr;
        }
        if (!task) return true;
        if (task->state == taskQueued) {
            // Without a reason to wait, logging stops at the first unfinished entry and resumes
            // there on a later call.
            if (!until && !untilAll) return true;
            waitWritten(*owner, owner->logged);
            continue;
        }
        // A writer's failure is reached in the log before anything skipped because of it. A
        // skipped entry here means the limit was lowered otherwise, and failedAt stays 0.
        if (task->state == taskSkipped) return false;  // cancelled
        if (!logTask(writers, *task)) {
            writers.failedAt = task->sequence;
            // Needed for failures that no writer saw, such as a replacement that fails while being
            // logged.
            lowerLimit(writers, task->sequence);
            return false;
        }
        ++writers.logged;
        ++owner->loggedTasks;
    }
    return false;
}

}  // namespace

// The limit only ever falls. If another thread changes it between the read and the exchange, the
// loop looks again: from 20, calls with 12 and 9 end at 9 in either order.
void lowerLimit(FileWriters& writers, LONG sequence) {
    for (LONG now = writers.limit; sequence < now; now = writers.limit)
        InterlockedCompareExchange(&writers.limit, sequence, now);
}

// Wine creates a new file faster with CREATE_NEW than with CREATE_ALWAYS.
Handle createEntryFile(const std::string& name, bool replace, bool& created) {
    Handle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Stays false when an existing file is replaced, so removeLaterEntries deletes only files that
    // were new.
    created = static_cast<bool>(file);
    if (!file && replace && GetLastError() == ERROR_FILE_EXISTS)
        file.reset(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file;
}

bool writeChunk(HANDLE file, const char* bytes, unsigned count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

void startWriters(FileWriters& writers) {
    constexpr LONG batches = FileWriter::batchCount;
    for (FileWriter& writer : writers.writers) {
        writer.freeBatches.reset(CreateSemaphoreW(nullptr, batches, batches, nullptr));
        writer.filledBatches.reset(CreateSemaphoreW(nullptr, 0, batches, nullptr));
        writer.all = &writers;
        if (writer.freeBatches && writer.filledBatches)
            writer.thread.reset(CreateThread(nullptr, 0, writeFiles, &writer, 0, nullptr));
        // The count of started writers picks the writer for a key, so it must be final before the
        // first handOn.
        if (!writer.thread) return;  // the writers started so far do the work
        ++writers.started;
    }
}

void submitHeld(FileWriters& writers) {
    for (int w = 0; w < writers.started; ++w) {
        FileWriter& writer = writers.writers[w];
        // A count of 0 tells the writer to stop, so an empty batch must not be submitted here.
        if (writer.holding && writer.batches[writer.filling % FileWriter::batchCount].count > 0) submitBatch(writer);
    }
}

// A file that cannot be created is only noted by name, without a log line here. A file cut short
// is recognised by copied being below size.
bool logOutcome(FileWriters& writers, const std::string& name, WriteFailure failure, int64_t copied, int64_t size) {
    if (failure == WriteFailure::cannotCreate) {
        writers.cannotCreate = name;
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

bool settleWriters(FileWriters& writers) {
    submitHeld(writers);
    // With nothing submitted this waits for batch -1, which takes just the four initial signals
    // and does not block.
    for (int w = 0; w < writers.started; ++w) waitWritten(writers.writers[w], writers.writers[w].filling - 1);
    return logDone(writers, nullptr, true);
}

void removeLaterEntries(FileWriters& writers) {
    // Sequence numbers start at 1, so with failedAt still 0 every unlogged entry counts as later.
    LONG failedAt = writers.failedAt;
    forEachUnlogged(writers, [&](WriteTask& later) {
        if (later.sequence > failedAt && later.created && !later.directory) DeleteFileA(later.name.c_str());
    });
    // A directory can be removed only when empty, so passes repeat until one removes nothing. If a
    // is visited before a\b, the first pass removes a\b and the second removes a.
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
        // Waiting for the batch four back frees the slot that the stop batch is about to use.
        if (!writer.holding) waitWritten(writer, writer.filling - FileWriter::batchCount);
        writer.batches[writer.filling % FileWriter::batchCount].count = 0;  // the writer stops
        submitBatch(writer);
        WaitForSingleObject(writer.thread.get(), INFINITE);
    }
}

bool pending(const FileWriters& writers) { return writers.logged != writers.sequence; }

bool dependsOnPending(FileWriters& writers, const std::string& key) {
    bool found = false;
    forEachUnlogged(writers, [&](const WriteTask& task) {
        // The key must end at a path boundary: c:\rt\lib matches c:\rt\lib\a.txt but not
        // c:\rt\library.
        found = found || (task.key.compare(0, key.size(), key) == 0 &&
                          (task.key.size() == key.size() || task.key[key.size()] == '\\'));
    });
    return found;
}

// Needs at least one started writer. The returned pointer holds only until the next handOn, since
// growing the task list can move it.
WriteTask* handOn(FileWriters& writers, const std::string& key) {
    FileWriter& writer = writers.writers[std::hash<std::string>()(key) % writers.started];
    WriteBatch& batch = writer.batches[writer.filling % FileWriter::batchCount];
    if (!writer.holding) {
        for (; writer.claimed <= writer.filling; ++writer.claimed)
            WaitForSingleObject(writer.freeBatches.get(), INFINITE);
        if (!logDone(writers, &writer, false)) return nullptr;  // the slot's batch must be logged before it is reused
        batch.count = 0;
        batch.bytes = 0;
        writer.holding = true;
    }
    if (batch.tasks.size() <= batch.count) batch.tasks.resize(batch.count + 1);
    WriteTask& task = batch.tasks[batch.count++];
    task.key = key;
    task.sequence = ++writers.sequence;
    task.data.clear();
    task.directory = false;
    task.created = false;
    task.failure = WriteFailure::none;
    // A writer passes over the entry unless the caller sets it to queued before the batch is
    // submitted. The name, size and copied fields keep their old values until the caller fills
    // them in.
    task.state = taskDone;
    return &task;
}

// To be called once per entry after its data is filled in, since it adds the size to the batch and
// tests the count for equality. The same key leads back to the same writer.
void submitWhenFull(FileWriters& writers, const WriteTask& task) {
    FileWriter& writer = writers.writers[std::hash<std::string>()(task.key) % writers.started];
    WriteBatch& batch = writer.batches[writer.filling % FileWriter::batchCount];
    batch.bytes += task.data.size();
    if (batch.count == FileWriter::batchFiles || batch.bytes >= FileWriter::batchBytes) submitBatch(writer);
}
