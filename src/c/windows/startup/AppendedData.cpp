/*
 * Reads what follows the last section of the running executable into the configuration and message
 * stores. openOwnFile and seekToAppendedData position a DataReader, and readAppendedData then
 * takes the fields strictly in file order, because only the read position tells where a field
 * begins. The first failing step leaves its text in the reader and turns later reads into no-ops,
 * so several reads can run before failed() is tested. After a complete read the final position is
 * kept as the start of the embedded files.
 */
#include "startup/AppendedData.h"

#include <vector>

#include "AppendedFormat.h"
#include "ConfigKeys.h"
#include "base/ConfigStore.h"
#include "base/DiagnosticLog.h"
#include "base/Language.h"
#include "base/Paths.h"

namespace {

// Bytes between the handle's position and the end of the file, so a length
// field can never make us allocate more than the file holds.
int64_t remainingBytes(HANDLE file) {
    LARGE_INTEGER size{}, pos{}, zero{};
    // Moving by zero from FILE_CURRENT only reports the position. A failure gives 0, which makes
    // readBlock reject any block that is not empty.
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, zero, &pos, FILE_CURRENT)) return 0;
    return size.QuadPart > pos.QuadPart ? size.QuadPart - pos.QuadPart : 0;
}

bool readExact(HANDLE file, void* buffer, DWORD count, DWORD* got) {
    *got = 0;
    // At the end of the file ReadFile succeeds with fewer bytes, so the count has to be compared
    // too.
    return ReadFile(file, buffer, count, got, nullptr) && *got == count;
}

// Far above the packer's longest value (5,999 units), far below what a
// 32-bit process can allocate; a damaged length in a large installer could
// otherwise ask for nearly 2 GB.
constexpr int32_t maxBlockBytes = 1 << 20;

// A length-prefixed block; false on a short read, a negative length, a
// length beyond the end of the file or beyond any value's size.
bool readBlock(DataReader& reader, std::vector<char>& bytes) {
    int32_t length = readInt32(reader);
    if (reader.failed()) return false;
    // With 100 bytes left, a length of 101 is rejected and 0 gives an empty block. A rejection
    // here leaves reader.failure empty and the calling string reader sets its own text, while a
    // failed length read keeps the text of readInt32.
    if (length < 0 || length > maxBlockBytes || length > remainingBytes(reader.file.get())) return false;
    bytes.resize(length);
    DWORD got = 0;
    return length == 0 || readExact(reader.file.get(), bytes.data(), static_cast<DWORD>(length), &got);
}

// One read of exactly sizeof(T) bytes.
template <typename T>
T readFixed(DataReader& reader, const wchar_t* failure, bool logBytesRead) {
    // The bytes land in the value as they lie in the file, so the fields are little-endian like
    // the processor. After a short read 0 is returned, not the partly filled value.
    T value = 0;
    if (reader.failed()) return value;
    DWORD got = 0;
    if (!readExact(reader.file.get(), &value, sizeof value, &got)) {
        if (logBytesRead)
            logInfo(L"error %d %d\n", GetLastError(), got);
        else
            logInfo(L"error %d\n", GetLastError());
        reader.failure = failure;
        return 0;
    }
    return value;
}

// Moving past the end of the file is no error in Windows; the next read then gets no bytes and
// fails the reader.
void seek(HANDLE file, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

}  // namespace

void openOwnFile(DataReader& reader) {
    const std::wstring& path = modulePathWide();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        logError(L"Could not open %p %d %s", file, GetLastError(), path.c_str());
        reader.failure = L"Error opening media file.";
        return;
    }
    reader.file.reset(file);
}

void seekToAppendedData(DataReader& reader) {
    if (reader.failed()) return;
    using namespace AppendedFormat;
    seek(reader.file.get(), peHeaderPointerOffset);
    int32_t peOffset = readInt32(reader);
    // The 4 skips the PE signature. Going through uint32_t keeps an offset with its top bit set
    // from turning negative.
    int64_t fileHeader = static_cast<int64_t>(static_cast<uint32_t>(peOffset)) + 4;
    seek(reader.file.get(), fileHeader + peSectionCountOffset);
    int numberOfSections = static_cast<uint16_t>(readInt16(reader));
    seek(reader.file.get(), fileHeader + peOptionalSizeOffset);
    int optionalHeaderSize = static_cast<uint16_t>(readInt16(reader));
    if (reader.failed()) return;
    logInfo(L"number of sections: %d", numberOfSections);
    logInfo(L"size of optional headers: %d", optionalHeaderSize);
    // The section table follows the optional header, and the last entry lies numberOfSections - 1
    // entries into it. With the PE sizes of 20 and 40 bytes, a file header at 260, 240 bytes of
    // optional header and 5 sections give 260 + 20 + 240 + 160 = 680.
    int64_t lastEntry = fileHeader + peFileHeaderSize + optionalHeaderSize + int64_t{peSectionEntrySize} * (numberOfSections - 1);
    logInfo(L"resSectionTableStart: %d", static_cast<int>(lastEntry));
    seek(reader.file.get(), lastEntry + peSectionRawSizeOffset);
    // Raw size and raw offset are neighbours in the entry, so two reads in this order need no seek
    // between them.
    uint32_t rawDataSize = static_cast<uint32_t>(readInt32(reader));
    uint32_t rawDataOffset = static_cast<uint32_t>(readInt32(reader));
    if (reader.failed()) return;
    logInfo(L"rawDataSize: %d, rawDataOffset: %d", rawDataSize, rawDataOffset);
    // 1536 bytes of raw data at offset 1024 put the appended data at 2560. The sum is made in 64
    // bits so that it cannot wrap.
    seek(reader.file.get(), static_cast<int64_t>(rawDataSize) + rawDataOffset);
}

int16_t readInt16(DataReader& reader) { return readFixed<int16_t>(reader, L"Internal Error: readShort", false); }
int32_t readInt32(DataReader& reader) { return readFixed<int32_t>(reader, L"Internal Error: readInt", true); }
int64_t readInt64(DataReader& reader) { return readFixed<int64_t>(reader, L"Internal Error: readLong", false); }

std::string readString(DataReader& reader) {
    std::vector<char> bytes;
    if (reader.failed()) return {};
    if (!readBlock(reader, bytes)) {
        if (!reader.failed()) reader.failure = L"Internal Error: readString";
        return {};
    }
    return std::string(bytes.begin(), bytes.end());
}

std::wstring readWideString(DataReader& reader) {
    std::vector<char> bytes;
    if (reader.failed()) return {};
    if (!readBlock(reader, bytes)) {
        if (!reader.failed()) reader.failure = L"Internal Error: readWString";
        return {};
    }
    // An odd last byte is dropped: 7 bytes give 3 characters.
    std::wstring text(bytes.size() / 2, L'\0');
    // The low byte comes first, so 41 00 becomes "A". Without the unsigned casts a byte from 0x80
    // up would spread its sign into the other half.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return text;
}

AppendedDataResult readAppendedData(const ArgumentList& arguments) {
    AppendedDataResult result;
    DataReader reader;
    openOwnFile(reader);
    seekToAppendedData(reader);
    // A failed read gives 0, which also differs from the magic number; the second failed() test
    // keeps the text of the earlier failure.
    if (!reader.failed() && static_cast<uint32_t>(readInt32(reader)) != AppendedFormat::magic && !reader.failed())
        reader.failure = L"Internal Error: magic";
    // These three values are not used, but reading them moves the position on by 4 + 4 + 8 = 16
    // bytes to the first count.
    readInt32(reader);
    readInt32(reader);
    readInt64(reader);

    for (int32_t n = readInt32(reader); n > 0 && !reader.failed(); --n) {
        int32_t key = readInt32(reader);
        std::string value = readString(reader);
        // The test keeps a half-read entry out of the store; entries stored before a failure stay
        // there.
        if (!reader.failed()) storeConfig(key, std::move(value));
    }
    for (int32_t m = readInt32(reader); m > 0 && !reader.failed(); --m) {
        int32_t key = readInt32(reader);
        std::wstring value = readWideString(reader);
        if (!reader.failed()) storeMessage(key, std::move(value));
    }
    if (reader.failed()) {
        result.failure = reader.failure;
        return result;
    }
    result.localeTag = selectLocaleTag(arguments);
    for (int32_t k = readInt32(reader); k > 0 && !reader.failed(); --k) {
        std::string tag = readString(reader);
        // A tag matches as a prefix: a set tagged de applies to the locale de_AT, but one tagged
        // de_AT does not apply to de. An empty tag matches every locale.
        bool matches = result.localeTag.compare(0, tag.size(), tag) == 0;
        // Sets that do not match are still read to their end, since no total length is stored by
        // which they could be skipped.
        for (int32_t e = readInt32(reader); e > 0 && !reader.failed(); --e) {
            int32_t key = readInt32(reader);
            std::wstring value = readWideString(reader);
            if (matches && !reader.failed()) storeMessage(key, std::move(value));
        }
    }
    if (reader.failed()) {
        result.failure = reader.failure;
        return result;
    }
    LARGE_INTEGER zero{}, pos{};
    SetFilePointerEx(reader.file.get(), zero, &pos, FILE_CURRENT);
    launcher.dataOffset = static_cast<DWORD>(pos.QuadPart);

    int type = configInt(Key::launcherType);
    // Reached only after a complete read, so a failed one leaves guiErrors as it was.
    if (type != 1 && type != 5) launcher.guiErrors = false;
    return result;
}
