/*
 * Copies the files stored behind the launcher's own program code into the extraction directory.
 * extractFiles moves to launcher.dataOffset and takes the names in their stored order; for each,
 * extractFile reads a size and copyChunked copies that many bytes, undoing their XOR. All steps
 * share one file position, so a file must be consumed completely before the next size can be read.
 * The first failure stops the sequence and its code goes up to the caller.
 */
#include "startup/Extraction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/TextFormat.h"
#include "AppendedFormat.h"
#include "base/ConfigStore.h"
#include "startup/AppendedData.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/LauncherState.h"
#include "base/WinHandles.h"

namespace {
// Under Wine every read and write is a system call of its own: a runtime
// archive of 67 MB took 0.21 s in 6,000-byte chunks and a third of that in
// these. Nothing shows the chunks (extraction reports no progress).
constexpr DWORD copyBufferBytes = 256 * 1024;

// Four bytes at a time: bytewise, the XOR took as long as the copying.
void unscrambleBytes(char* bytes, DWORD count) {
    // The multiplication repeats the key byte in all four places: a key of 0x05 would give
    // 0x05050505. The result is thus the same as bytewise, whatever the byte order.
    constexpr uint32_t wordKey = 0x01010101u * static_cast<uint8_t>(AppendedFormat::scrambleKey);
    DWORD i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        word ^= wordKey;
        std::memcpy(bytes + i, &word, 4);
    }
    // Handles the last one to three bytes: of 10 bytes the loop above does 0 to 7 and this one 8
    // and 9.
    for (; i < count; ++i) bytes[i] = static_cast<char>(bytes[i] ^ AppendedFormat::scrambleKey);
}
}

// Only names that are kept count towards the limit. With a count of 2 and the entries a, empty, b
// the result is a and b, or just a with stopAtEmpty.
std::vector<std::string> embeddedFileNames(bool stopAtEmpty) {
    int count = configInt(Key::fileCount);
    std::string list = configDup(Key::fileNames);
    std::vector<std::string> names;
    for (std::string& name : splitList(list, true)) {
        if (static_cast<int>(names.size()) >= count || (name.empty() && stopAtEmpty)) break;
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

ExtractionOutcome extractFiles() {
    ExtractionOutcome outcome;
    logInfo(L"extracting files");
    int count = configInt(Key::fileCount);
    logInfo(L"Included files: %d", count);
    if (count == 0) return outcome;
    DataReader executable;
    openOwnFile(executable);
    if (executable.failed()) {
        outcome.result = extractReadFailed;
        outcome.failure = executable.failure;
        return outcome;
    }
    LARGE_INTEGER at;
    at.QuadPart = launcher.dataOffset;
    SetFilePointerEx(executable.file.get(), at, nullptr, FILE_BEGIN);
    // Names and data are matched by order alone, so leaving out a name here would give every later
    // file the wrong bytes.
    for (const std::string& name : embeddedFileNames(false)) {
        std::string target = launcher.extractionDirectory + "\\" + name;
        size_t sub = name.find('\\');
        if (sub != std::string::npos) {
            std::string dir = launcher.extractionDirectory + "\\" + name.substr(0, sub);
            logInfo(L"creating directory %S", dir.c_str());
            // An existing directory is normal from the second file in it onwards. Other failures
            // are only logged; creating the file then decides the result.
            if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                logError(L"failed to create directory %S", dir.c_str());
        }
        outcome.result = extractFile(executable, target);
        if (outcome.result == extractReadFailed) {
            outcome.failure = executable.failure;
            return outcome;
        }
        if (outcome.result != extractOk) {
            if (outcome.result != extractCreateFailed) logError(L"Failed to extract %S", target.c_str());
            return outcome;
        }
    }
    LARGE_INTEGER zero{}, pos{};
    // A move by zero reports the current position, here the first byte behind the last extracted
    // file.
    SetFilePointerEx(executable.file.get(), zero, &pos, FILE_CURRENT);
    launcher.unextractedPosition = static_cast<DWORD>(pos.QuadPart);
    logInfo(L"extracting files done");
    return outcome;
}

int extractFile(DataReader& executable, const std::string& targetPath) {
    int64_t size = readInt64(executable);
    if (executable.failed()) return extractReadFailed;
    logInfo(L"extracting %S (size: %I64d)", targetPath.c_str(), size);
    // An empty file is not created at all, yet counts as extracted.
    if (size <= 0) return extractOk;
    Handle target(CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return extractCreateFailed;
    return copyChunked(executable.file.get(), target.get(), size, true);
}

// Copies exactly size bytes from the source's current position. size must not be negative, which
// extractFile ensures; after a failure or cancel the partly written target stays.
int copyChunked(HANDLE source, HANDLE target, int64_t size, bool unscramble) {
    std::vector<char> chunk(static_cast<size_t>(std::min<int64_t>(size, copyBufferBytes)));
    char* buffer = chunk.data();
    int64_t copied = 0;
    while (copied < size) {
        // A large payload takes long: a cancel stops it between chunks.
        if (workCancelled()) return extractCancelled;
        int64_t left = size - copied;
        DWORD want = left < copyBufferBytes ? static_cast<DWORD>(left) : copyBufferBytes;
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with zero bytes; without the second test the
        // loop would never end.
        if (!ReadFile(source, buffer, want, &got, nullptr) || got == 0) {
            logError(L"ReadFile failed %d %d %I64d", got, GetLastError(), copied);
            return extractSourceShort;
        }
        if (unscramble) unscrambleBytes(buffer, got);
        DWORD done = 0;
        // WriteFile may accept less than it was offered, so the rest is written from where it
        // stopped.
        while (done < got) {
            DWORD written = 0;
            if (!WriteFile(target, buffer + done, got - done, &written, nullptr) || written == 0) {
                logError(L"WriteFile failed %d %d", got - done, GetLastError());
                return extractTargetFailed;
            }
            done += written;
        }
        copied += got;
    }
    return extractOk;
}
