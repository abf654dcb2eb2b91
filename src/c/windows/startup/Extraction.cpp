#include "startup/Extraction.h"

#include "AppendedFormat.h"
#include "base/AppendedData.h"
#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/WinHandles.h"

namespace {
constexpr DWORD copyBufferBytes = 6000;
}

std::vector<std::string> embeddedFileNames(bool stopAtEmpty) {
    int count = configInt(Key::fileCount);
    std::string list = configDup(Key::fileNames);
    std::vector<std::string> names;
    size_t start = 0;
    while (static_cast<int>(names.size()) < count && start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end == start && stopAtEmpty) break;
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

int extractFiles() {
    logInfo(L"extracting files");
    int count = configInt(Key::fileCount);
    logInfo(L"Included files: %d", count);
    if (count == 0) return extractOk;
    Handle executable(openOwnFile());
    LARGE_INTEGER at;
    at.QuadPart = launcher.dataOffset;
    SetFilePointerEx(executable.get(), at, nullptr, FILE_BEGIN);
    for (const std::string& name : embeddedFileNames(false)) {
        std::string target = launcher.extractionDirectory + "\\" + name;
        size_t sub = name.find('\\');
        if (sub != std::string::npos) {
            std::string dir = launcher.extractionDirectory + "\\" + name.substr(0, sub);
            logInfo(L"creating directory %S", dir.c_str());
            if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                logError(L"failed to create directory %S", dir.c_str());
        }
        int result = extractFile(executable.get(), target);
        if (result != extractOk) {
            logError(L"Failed to extract %S", target.c_str());
            return result;
        }
    }
    LARGE_INTEGER zero{}, pos{};
    SetFilePointerEx(executable.get(), zero, &pos, FILE_CURRENT);
    launcher.unextractedPosition = static_cast<DWORD>(pos.QuadPart);
    executable.reset();
    logInfo(L"extracting files done");
    return extractOk;
}

int extractFile(HANDLE executable, const std::string& targetPath) {
    int64_t size = readInt64(executable);
    logInfo(L"extracting %S (size: %I64d)", targetPath.c_str(), size);
    if (size <= 0) return extractOk;
    Handle target(CreateFileA(targetPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) fatalMessageArg(Msg::internalError, L"11");
    return copyChunked(executable, target.get(), size, true);
}

int copyChunked(HANDLE source, HANDLE target, int64_t size, bool unscramble) {
    char buffer[copyBufferBytes];
    int64_t copied = 0;
    while (copied < size) {
        int64_t left = size - copied;
        DWORD want = left < copyBufferBytes ? static_cast<DWORD>(left) : copyBufferBytes;
        DWORD got = 0;
        if (!ReadFile(source, buffer, want, &got, nullptr) || got == 0) {
            logError(L"ReadFile failed %d %d %I64d", got, GetLastError(), copied);
            return extractSourceShort;
        }
        if (unscramble)
            for (DWORD i = 0; i < got; ++i) buffer[i] = static_cast<char>(buffer[i] ^ AppendedFormat::scrambleKey);
        DWORD done = 0;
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
