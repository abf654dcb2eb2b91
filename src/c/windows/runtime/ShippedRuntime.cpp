#include "runtime/ShippedRuntime.h"
#include "AppendedFormat.h"

#include <commctrl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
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

// One untar run: the archive and the two flags that decide its result.
struct TarReader {
    gzFile archive;
    HWND window;
    int total;
    std::string destination;  // absolute
    bool foundFile = false;
    bool success = false;
    DWORD lastProgress = 0;
    int lastPosition = -1;
};

enum class EntryResult { next, stop, cannotCreate };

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

void endOfEntries(TarReader& tar, const wchar_t* reason) {
    tar.success = tar.foundFile;
    if (!tar.foundFile) logError(L"%s", reason);
}

// Reads the next header block; false when the entries end or reading fails.
bool readHeader(TarReader& tar, char* header) {
    if (gzeof(tar.archive)) {
        endOfEntries(tar, L"unexpected eof");
        return false;
    }
    std::memset(header, 0, blockSize);
    if (gzread(tar.archive, header, headerReadSize) < 0) {
        logError(L"gzread failed");
        return false;
    }
    if (std::memcmp(header + magicOffset, "ustar", 5) != 0) {
        endOfEntries(tar, L"no magic number");
        return false;
    }
    if (gzseek(tar.archive, blockSize - headerReadSize, SEEK_CUR) < 0) {
        logError(L"gzseek 1 failed");
        return false;
    }
    return true;
}

bool skipPadding(TarReader& tar, int64_t size, const wchar_t* failure) {
    long padding = static_cast<long>((blockSize - size % blockSize) % blockSize);
    if (padding == 0 || gzseek(tar.archive, padding, SEEK_CUR) >= 0) return true;
    logError(L"%s", failure);
    return false;
}

// Only a new position is sent: each message waits for the dialog's thread,
// which costs more than unpacking a small file.
void showUnpackProgress(TarReader& tar) {
    tar.lastProgress = GetTickCount();
    if (tar.total <= 0) return;  // no size configured: nothing to measure against
    int64_t percent = static_cast<int64_t>(gztell(tar.archive)) * 100 / tar.total;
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

bool extractEntryFile(TarReader& tar, HANDLE file, int64_t size) {
    std::vector<char> buffer(copyChunkBytes);
    int64_t copied = 0;
    while (copied < size) {
        unsigned want = static_cast<unsigned>(std::min<int64_t>(copyChunkBytes, size - copied));
        int got = gzread(tar.archive, buffer.data(), want);
        if (got <= 0) break;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), static_cast<DWORD>(got), &written, nullptr) ||
            written != static_cast<DWORD>(got)) {
            logError(L"stream error");
            return false;
        }
        copied += got;
        if (tar.window && GetTickCount() - tar.lastProgress > progressIntervalMillis) showUnpackProgress(tar);
    }
    if (copied < size) {
        logError(L"sizes don't match: %d, %d", static_cast<int>(copied), static_cast<int>(size));
        return false;
    }
    return true;
}

// Wine creates a new file faster with CREATE_NEW than with CREATE_ALWAYS; a
// file that exists already is still replaced.
Handle createEntryFile(const std::string& name) {
    Handle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && GetLastError() == ERROR_FILE_EXISTS)
        file.reset(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file;
}

EntryResult extractEntry(TarReader& tar, char* header, std::string& cannotCreate) {
    int64_t size = entrySize(header);
    char type = header[typeOffset];
    std::string name;
    if (type == 'L') {
        if (size < 0 || size > longNameLimit) {
            logError(L"gzread failed for long file name");
            return EntryResult::stop;
        }
        name.assign(static_cast<size_t>(size), '\0');
        if (size > 0 && gzread(tar.archive, &name[0], static_cast<unsigned>(size)) != size) {
            logError(L"gzread failed for long file name");
            return EntryResult::stop;
        }
        name.resize(std::strlen(name.c_str()));
        if (!skipPadding(tar, size, L"gzseek 4 failed") || !readHeader(tar, header)) return EntryResult::stop;
        size = entrySize(header);
        type = header[typeOffset];
    } else {
        name.assign(header, strnlen(header, nameFieldSize));
        std::replace(name.begin(), name.end(), '/', '\\');
    }
    if (size < 0) {
        logError(L"invalid size of %S", name.c_str());
        return EntryResult::stop;
    }
    if ((type == '0' || type == '5') && !staysInside(name, tar.destination)) {
        logError(L"refusing %S: it would be written outside the JRE directory", name.c_str());
        return EntryResult::stop;
    }
    if (type == '5') {
        CreateDirectoryA(name.c_str(), nullptr);
    } else if (type == '0') {
        if (tar.window) showUnpackProgress(tar);
        logInfo(L"extracting %S (size %d)", name.c_str(), static_cast<int>(size));
        Handle file = createEntryFile(name);
        if (!file) {
            cannotCreate = name;
            return EntryResult::cannotCreate;
        }
        if (!extractEntryFile(tar, file.get(), size)) {
            logError(L"extract file failed");
            return EntryResult::stop;
        }
        tar.foundFile = true;
    } else if (size > 0 && gzseek(tar.archive, static_cast<long>(size), SEEK_CUR) < 0) {
        logError(L"gzseek 2 failed");
        return EntryResult::stop;
    }
    return skipPadding(tar, size, L"gzseek 3 failed") ? EntryResult::next : EntryResult::stop;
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
    gzFile archive = gzopen(archivePath.c_str(), "rb");
    if (!archive) {
        logError(L"Could not open gz-file");
        return {};
    }
    TarReader tar{archive, window, total, {}};
    std::string cannotCreate;
    if (!SetCurrentDirectoryA(destination.c_str())) {
        logError(L"Could not change to %S (%d)", destination.c_str(), GetLastError());
    } else {
        tar.destination = currentDirectory();
        std::vector<char> header(blockSize);
        EntryResult result = EntryResult::next;
        while (result == EntryResult::next && !workCancelled() && readHeader(tar, header.data()))
            result = extractEntry(tar, header.data(), cannotCreate);
        SetCurrentDirectoryA(previous.c_str());
    }
    // A gzip stream cut short reads as if the archive ended there.
    int error = Z_OK;
    gzerror(archive, &error);
    if (tar.success && error == Z_BUF_ERROR) {
        logError(L"the archive ends before its compressed data does");
        tar.success = false;
    }
    gzclose(archive);
    if (!cannotCreate.empty()) {
        std::wstring text = formatText(L"Could not open file %S\n", cannotCreate.c_str());
        logError(L"%s", text.c_str());
        return {false, text};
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
