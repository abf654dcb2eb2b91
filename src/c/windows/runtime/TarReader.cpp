#include "runtime/TarReader.h"
#include "AppendedFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/TextFormat.h"
#include "runtime/GzipStream.h"
#include "runtime/UntarWriters.h"

namespace {

constexpr int headerReadSize = 500;
constexpr int nameFieldSize = 100;
constexpr int sizeOffset = 124;
constexpr int sizeFieldSize = 12;
constexpr int typeOffset = 156;
constexpr int magicOffset = 257;
constexpr int longNameLimit = AppendedFormat::maxValueUnits;
constexpr DWORD progressIntervalMillis = 200;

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

// A fault the reading thread finds comes after the files before it: their
// lines first, and nothing of it when one of them failed.
bool entryFailed(TarReader& tar, const std::wstring& text) {
    if (settleWriters(tar.writers)) logError(L"%s", text.c_str());
    return false;
}

void endOfEntries(TarReader& tar, const wchar_t* reason) {
    tar.success = tar.foundFile;
    if (!tar.foundFile) entryFailed(tar, reason);
}

bool skipPadding(TarReader& tar, int64_t size, const wchar_t* failure) {
    long padding = static_cast<long>((tarBlockSize - size % tarBlockSize) % tarBlockSize);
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

std::string pathKey(const std::string& name) {
    std::string key = absolutePath(name);
    CharLowerBuffA(&key[0], static_cast<DWORD>(key.size()));
    if (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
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
    if (pending(writers) && (data || dependsOnPending(writers, key)) && !settleWriters(writers)) return false;
    bool ahead = pending(writers);
    bool created = false;
    if (ahead) submitHeld(writers);  // the writers go on with the small files before it meanwhile
    if (!ahead) logExtracting(name, size);
    Handle file = createEntryFile(name, !ahead, created);
    if (!file && ahead) {
        if (!settleWriters(writers)) return false;
        ahead = false;
        logExtracting(name, size);
        file = createEntryFile(name, true, created);
    }
    if (!file) {
        writers.cannotCreate = name;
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
    if (!ahead) return logOutcome(writers, name, failure, copied, size);
    WriteTask* task = handOn(writers, key);
    if (!task) {  // an entry before it failed meanwhile
        if (created) DeleteFileA(name.c_str());
        return false;
    }
    task->name = name;
    task->size = size;
    task->copied = copied;
    task->created = created;
    task->failure = failure;
    submitWhenFull(writers, *task);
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
    WriteTask* task = handOn(tar.writers, key);
    if (!task) return false;
    task->name.swap(name);
    task->data.swap(data);
    task->size = size;
    task->state = taskQueued;
    tar.foundFile = true;
    submitWhenFull(tar.writers, *task);
    return true;
}

// A directory that exists already is no error, as one that cannot be made
// is none: a file for it would fail.
bool extractDirectoryEntry(TarReader& tar, const std::string& name) {
    FileWriters& writers = tar.writers;
    std::string key = pending(writers) ? pathKey(name) : std::string();
    if (!key.empty() && dependsOnPending(writers, key) && !settleWriters(writers)) return false;
    if (!CreateDirectoryA(name.c_str(), nullptr) || !pending(writers)) return true;
    WriteTask* task = handOn(writers, key);
    if (!task) {
        RemoveDirectoryA(name.c_str());
        return false;
    }
    task->name = name;
    task->directory = true;
    task->created = true;
    submitWhenFull(writers, *task);
    return true;
}

}  // namespace

std::string absolutePath(const std::string& path) {
    DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::string full(needed, '\0');
    DWORD n = GetFullPathNameA(path.c_str(), needed, &full[0], nullptr);
    full.resize(n < needed ? n : 0);
    return full;
}

bool readHeader(TarReader& tar, char* header) {
    if (tar.archive.past) {
        endOfEntries(tar, L"unexpected eof");
        return false;
    }
    std::memset(header, 0, tarBlockSize);
    if (streamRead(tar.archive, header, headerReadSize) < 0) return entryFailed(tar, L"gzread failed");
    if (std::memcmp(header + magicOffset, "ustar", 5) != 0) {
        endOfEntries(tar, L"no magic number");
        return false;
    }
    if (!streamSkip(tar.archive, tarBlockSize - headerReadSize)) return entryFailed(tar, L"gzseek 1 failed");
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
