// printf-style formatting with the Windows wide conventions used throughout
// the launcher: in a wide format "%s" takes a wide and "%S" a narrow string.
// Results have no length limit.
#pragma once

#include <cstdarg>
#include <string>

std::wstring formatTextV(const wchar_t* format, va_list args);
std::wstring formatText(const wchar_t* format, ...);

// The code page of narrow paths: ANSI, or OEM when the file functions use OEM.
unsigned fileCodePage();
bool endsWithIgnoringCase(const std::string& text, const char* suffix);

// Narrow text in the file code page (ANSI or OEM) to UTF-16 and to UTF-8.
std::wstring narrowToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);
