/*
 * Holds configuration and message texts in two maps by integer key. The store functions fill them,
 * a repeated key replacing the earlier value, and the accessors return copies cut to the callers'
 * buffer size. Formatted messages are checked against their argument table before any argument is
 * read.
 */
#include "base/ConfigStore.h"

#include "AppendedFormat.h"

#include <cstdarg>
#include <cstdlib>
#include <map>

#include "MessageFormats.h"

#include "base/DiagnosticLog.h"
#include "base/TextFormat.h"

namespace {

constexpr unsigned configCodePage = 1252;

std::map<int32_t, std::string> configStore;
std::map<int32_t, std::wstring> messageStore;

std::wstring cutToBuffer(const std::wstring& text, size_t units) {
    return text.size() < units ? text : text.substr(0, units - 1);
}

}  // namespace

void storeConfig(int32_t key, std::string value) { configStore[key] = std::move(value); }
void storeMessage(int32_t key, std::wstring value) { messageStore[key] = std::move(value); }

std::wstring messageText(int key) {
    auto it = messageStore.find(key);
    return it == messageStore.end() ? std::wstring() : cutToBuffer(it->second, AppendedFormat::valueBufferUnits);
}

std::wstring messageOrConfig(int key) {
    std::wstring text = messageText(key);
    // An empty message counts as missing here.
    return text.empty() ? configWide(key, AppendedFormat::valueBufferUnits) : text;
}

std::wstring formattedMessage(int key, ...) {
    std::wstring text = messageText(key);
    // Null when the table has no entry for the key; the text is then returned unformatted even if
    // it holds no conversions.
    const char* arguments = MessageFormats::argumentsOf(key);
    MessageFormats::Check check = MessageFormats::checkConversions(text.c_str(), text.size(), arguments ? arguments : "");
    if (!arguments || check.problem != MessageFormats::Problem::none) {
        logError(L"message %d does not fit the arguments %S (at %d): shown as written", key, arguments ? arguments : "",
                 static_cast<int>(check.position));
        return text;
    }
    // Started only after the check, since formatTextV takes as many arguments, of such types, as
    // the text's conversions ask for.
    va_list args;
    va_start(args, key);
    std::wstring out = formatTextV(text.c_str(), args);
    va_end(args);
    return out;
}

std::wstring configWide(int key, size_t size) {
    auto it = configStore.find(key);
    if (it == configStore.end()) return {};
    // The packer writes configuration text in code page 1252 whatever the
    // machine's ANSI code page is (there 0x80-0x9F hold the euro sign, dashes and quotes).
    return cutToBuffer(narrowToWide(it->second, configCodePage), size);
}

std::string configCopy(int key, size_t size) {
    auto it = configStore.find(key);
    // Size 0 has no room even for a terminator, and size - 1 below would wrap around.
    if (it == configStore.end() || size == 0) return {};
    const std::string& value = it->second;
    // With size 6 "hello" fits whole, while "hello!" is logged and cut to "hello".
    if (value.size() <= size - 1) return value;
    logInfo(L"ERROR: config string %d truncated (%d %d)", key, static_cast<int>(size), static_cast<int>(value.size()));
    return value.substr(0, size - 1);
}

// Unlike configCopy, this returns the whole value whatever its length.
std::string configDup(int key) {
    auto it = configStore.find(key);
    return it == configStore.end() ? std::string() : it->second;
}

// atoi stops at the first character that is no digit, so "12x" gives 12 and plain text gives 0.
int configInt(int key) { return atoi(configCopy(key, AppendedFormat::valueBufferUnits).c_str()); }
