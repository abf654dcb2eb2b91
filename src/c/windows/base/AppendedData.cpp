/*
 * Finds the data behind the last section of the running executable, reads it front to back and
 * fills two maps, one of configuration text and one of messages. The file has no index, so each
 * reader starts where the one before it stopped, and even unwanted values must be read to get past
 * them. Short or malformed input ends the process with a fatal text. The accessors look only into
 * the maps, so before readAppendedData has run they find nothing.
 */
#include "base/AppendedData.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "AppendedFormat.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "base/Language.h"
#include "base/Paths.h"
#include "base/WinHandles.h"

namespace {

std::map<int32_t, std::string> configStore;
std::map<int32_t, std::wstring> messageStore;

// Counts the terminating null of the callers' buffers, so 5,999 characters of text remain.
constexpr size_t wideBufferUnits = 6000;

// Bytes between the handle's position and the end of the file, so a length
// field can never make us allocate more than the file holds.
int64_t remainingBytes(HANDLE file) {
    // Moving by zero from the current position changes nothing and reports where the handle
    // stands. If either call fails the result is 0, which makes readBlock refuse every block that
    // is not empty.
    LARGE_INTEGER size{}, pos{}, zero{};
    if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, zero, &pos, FILE_CURRENT)) return 0;
    return size.QuadPart > pos.QuadPart ? size.QuadPart - pos.QuadPart : 0;
}

// A read at the end of the file succeeds with fewer bytes, so the count has to be compared as
// well.
bool readExact(HANDLE file, void* buffer, DWORD count, DWORD* got) {
    *got = 0;
    return ReadFile(file, buffer, count, got, nullptr) && *got == count;
}

// Reads a length-prefixed block; nullopt-like false on any short read,
// negative length or a length beyond the end of the file.
bool readBlock(HANDLE file, std::vector<char>& bytes) {
    int32_t length = readInt32(file);
    // Checked before the resize, so a damaged length such as 2,000,000,000 in a small file is
    // refused without allocating anything.
    if (length < 0 || length > remainingBytes(file)) return false;
    bytes.resize(length);
    DWORD got = 0;
    return length == 0 || readExact(file, bytes.data(), static_cast<DWORD>(length), &got);
}

// Leaves room for the terminator: with 6,000 units a text of 5,999 characters stays whole and one
// of 6,000 loses its last.
std::wstring cutToBuffer(const std::wstring& text, size_t units) {
    return text.size() < units ? text : text.substr(0, units - 1);
}

}  // namespace

// The caller owns the handle and must close it. No failed handle is returned, since fatalText ends
// the process.
HANDLE openOwnFile() {
    const std::wstring& path = modulePathWide();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        logError(L"Could not open %p %d %s", file, GetLastError(), path.c_str());
        fatalText(L"Error opening media file.");
    }
    return file;
}

// Walks the PE headers to the last entry of the section table and leaves the handle where that
// section's raw data ends. This relies on the last entry also being the section that lies last in
// the file.
void seekToAppendedData(HANDLE file) {
    auto seek = [file](int64_t offset) {
        LARGE_INTEGER to;
        to.QuadPart = offset;
        SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
    };
    // The DOS header holds the offset of the PE signature here; the file header follows the
    // signature's 4 bytes.
    seek(0x3C);
    int32_t peOffset = readInt32(file);
    int64_t fileHeader = static_cast<int64_t>(static_cast<uint32_t>(peOffset)) + 4;
    seek(fileHeader + 2);
    // Both 16-bit header fields are unsigned; without the cast a value above 32,767 would turn
    // negative and move the offset backwards.
    int numberOfSections = static_cast<uint16_t>(readInt16(file));
    seek(fileHeader + 16);
    int optionalHeaderSize = static_cast<uint16_t>(readInt16(file));
    logInfo(L"number of sections: %d", numberOfSections);
    logInfo(L"size of optional headers: %d", optionalHeaderSize);
    // The file header takes 20 bytes and each section entry 40. With the PE offset at 128, an
    // optional header of 240 bytes and 5 sections, this is 132 + 20 + 240 + 160 = 552.
    int64_t lastEntry = fileHeader + 20 + optionalHeaderSize + 40LL * (numberOfSections - 1);
    logInfo(L"resSectionTableStart: %d", static_cast<int>(lastEntry));
    // The raw size and the raw offset are neighbours at bytes 16 and 20 of the entry, so one seek
    // serves both reads.
    seek(lastEntry + 16);
    uint32_t rawDataSize = static_cast<uint32_t>(readInt32(file));
    uint32_t rawDataOffset = static_cast<uint32_t>(readInt32(file));
    logInfo(L"rawDataSize: %d, rawDataOffset: %d", rawDataSize, rawDataOffset);
    // Added in 64 bits, so the sum of two 32-bit values cannot wrap.
    seek(static_cast<int64_t>(rawDataSize) + rawDataOffset);
}

// One read of exactly sizeof(T) bytes; anything less ends the process.
template <typename T>
T readFixed(HANDLE file, const wchar_t* fatal, bool logBytesRead) {
    T value = 0;
    DWORD got = 0;
    if (!readExact(file, &value, sizeof value, &got)) {
        if (logBytesRead)
            logInfo(L"error %d %d\n", GetLastError(), got);
        else
            logInfo(L"error %d\n", GetLastError());
        fatalText(fatal);
    }
    return value;
}

int16_t readInt16(HANDLE file) { return readFixed<int16_t>(file, L"Internal Error: readShort", false); }
int32_t readInt32(HANDLE file) { return readFixed<int32_t>(file, L"Internal Error: readInt", true); }
int64_t readInt64(HANDLE file) { return readFixed<int64_t>(file, L"Internal Error: readLong", false); }

std::string readString(HANDLE file) {
    std::vector<char> bytes;
    if (!readBlock(file, bytes)) fatalText(L"Internal Error: readString");
    return std::string(bytes.begin(), bytes.end());
}

std::wstring readWideString(HANDLE file) {
    std::vector<char> bytes;
    if (!readBlock(file, bytes)) fatalText(L"Internal Error: readWString");
    // Two bytes make one UTF-16 unit, low byte first: 41 00 is "A". An odd last byte is dropped,
    // so 5 bytes give 2 units.
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return text;
}

// Reads the sections in their stored order: magic, three header values, configuration, messages,
// then one message table per locale. A key that occurs twice keeps its later value.
void readAppendedData(const ArgumentList& arguments) {
    Handle file(openOwnFile());
    seekToAppendedData(file.get());
    if (static_cast<uint32_t>(readInt32(file.get())) != AppendedFormat::magic) fatalText(L"Internal Error: magic");
    // These 16 bytes are not used here, but must be consumed to reach the configuration count.
    readInt32(file.get());
    readInt32(file.get());
    readInt64(file.get());

    // A count of zero or below means an empty section.
    for (int32_t n = readInt32(file.get()); n > 0; --n) {
        int32_t key = readInt32(file.get());
        configStore[key] = readString(file.get());
    }
    for (int32_t m = readInt32(file.get()); m > 0; --m) {
        int32_t key = readInt32(file.get());
        messageStore[key] = readWideString(file.get());
    }
    std::string locale = selectLocaleTag(arguments);
    for (int32_t k = readInt32(file.get()); k > 0; --k) {
        std::string tag = readString(file.get());
        // The tag has to be a prefix of the locale: "de" matches "de_AT", while "de_AT" does not
        // match "de". Several tables can match, and a later one then overrides an earlier one key
        // by key.
        bool matches = locale.compare(0, tag.size(), tag) == 0;
        for (int32_t e = readInt32(file.get()); e > 0; --e) {
            int32_t key = readInt32(file.get());
            std::wstring value = readWideString(file.get());
            // Entries of other locales are read and dropped, because only reading them leads to
            // the next table.
            if (matches) messageStore[key] = std::move(value);
        }
    }
    // Whatever follows the message tables starts here; the offset is kept because this handle is
    // closed now.
    LARGE_INTEGER zero{}, pos{};
    SetFilePointerEx(file.get(), zero, &pos, FILE_CURRENT);
    launcher.dataOffset = static_cast<DWORD>(pos.QuadPart);
    file.reset();

    // Must come after the configuration is stored. A missing key gives 0, which turns the error
    // boxes off too.
    int type = configInt(107);
    if (type != 1 && type != 5) launcher.guiErrors = false;
}

std::wstring messageText(int key) {
    auto it = messageStore.find(key);
    return it == messageStore.end() ? std::wstring() : cutToBuffer(it->second, wideBufferUnits);
}

// A message that is present but empty falls back to the configuration just like a missing one.
std::wstring messageOrConfig(int key) {
    std::wstring text = messageText(key);
    return text.empty() ? configWide(key, wideBufferUnits) : text;
}

std::wstring configWide(int key, size_t size) {
    auto it = configStore.find(key);
    if (it == configStore.end()) return {};
    std::wstring wide(it->second.size(), L'\0');
    // Each byte becomes the character of the same number, so 0xE9 gives U+00E9. Without the
    // unsigned cast it would be sign-extended to 0xFFE9.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<unsigned char>(it->second[i]);
    return cutToBuffer(wide, size);
}

// The size counts a terminator, so size 4 turns "abcdef" into "abc". Size 0 is answered first,
// because size - 1 would wrap to a huge number.
std::string configCopy(int key, size_t size) {
    auto it = configStore.find(key);
    if (it == configStore.end() || size == 0) return {};
    const std::string& value = it->second;
    if (value.size() <= size - 1) return value;
    logInfo(L"ERROR: config string %d truncated (%d %d)", key, static_cast<int>(size), static_cast<int>(value.size()));
    return value.substr(0, size - 1);
}

std::string configDup(int key) {
    auto it = configStore.find(key);
    return it == configStore.end() ? std::string() : it->second;
}

// Text that does not start with a number gives 0, the same as a missing key.
int configInt(int key) { return atoi(configCopy(key, 6000).c_str()); }
