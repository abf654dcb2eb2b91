/*
 * Converts text between UTF-8 and UTF-16 through the Windows conversion calls, and cuts lines into
 * parts in one pass from left to right. Nothing is kept between calls. quotedTokens lends its
 * index to copyList, which moves it over a whole JSON list.
 */
#include "Text.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace testvm {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures. Passing the length keeps embedded NULs and leaves the
    // terminator out of n. Empty text returns earlier because the API fails on length 0.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs.
std::string utf8(const std::u16string& text) { return utf8(std::wstring(text.begin(), text.end())); }

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        // Reaches size + 1 after the last part, which ends the loop. "a,,b" gives a at 0, nothing
        // at 2, b at 3.
        start = end + 1;
    }
    return parts;
}

// Copies the JSON list that starts at line[i] into current; i ends on its "]".
void copyList(const std::string& line, size_t& i, std::string& current) {
    int depth = 0;
    bool inText = false;
    for (; i < line.size(); ++i) {
        char c = line[i];
        current += c;
        if (inText) {
            // Takes the escaped character along, so \" does not end the text.
            if (c == '\\' && i + 1 < line.size())
                current += line[++i];
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            return;
        }
    }
}

std::vector<std::string> quotedTokens(const std::string& line, const char* blanks, bool lists) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A bracket elsewhere, as in a[0], is an ordinary character.
        if (lists && c == '[' && !quoted && (current.empty() || current.back() == ':')) {
            copyList(line, i, current);
            any = true;
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (strchr(blanks, c) && !quoted) {
            // Tests any, not current, so "" still yields an empty token.
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

}  // namespace testvm
