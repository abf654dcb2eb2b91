// printf-style formatting with the Windows wide conventions used throughout
// the launcher: in a wide format "%s" takes a wide and "%S" a narrow string.
// Results have no length limit.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// The entries of a ";"-separated list in order; empty ones only when asked for.
template <typename S>
std::vector<S> splitList(const S& list, bool keepEmpty = false) {
    std::vector<S> entries;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(typename S::value_type(';'), start);
        if (end == S::npos) end = list.size();
        if (end > start || keepEmpty) entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::wstring formatTextV(const wchar_t* format, va_list args);
std::wstring formatText(const wchar_t* format, ...);

// The code page of narrow paths: ANSI, or OEM when the file functions use OEM.
unsigned fileCodePage();
bool endsWithIgnoringCase(const std::string& text, const char* suffix);

// Narrow text in the file code page (ANSI or OEM), or in the given one, to
// UTF-16; and UTF-16 to UTF-8.
std::wstring narrowToWide(const std::string& text);
std::wstring narrowToWide(const std::string& text, unsigned codePage);
std::string wideToUtf8(const std::wstring& text);
