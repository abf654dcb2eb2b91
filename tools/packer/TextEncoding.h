// Conversions between the manifest's UTF-8 and the stored forms: Windows-1252
// for configuration values, UTF-16LE for messages.
#pragma once

#include <cstdint>
#include <string>

// Stands in for ill-formed UTF-8 in a manifest, so that the JSON parser
// accepts the text and the bad value can be reported by its key. A
// noncharacter, never meaningful in a configuration value or message.
constexpr char32_t illFormedMarker = 0xFDD0;

// Replaces each ill-formed byte by the marker; counts the replacements.
std::string markIllFormedUtf8(const std::string& raw, int& replaced);

// Strict decoding; false for ill-formed input.
bool decodeUtf8(const std::string& utf8, std::u32string& out);
void appendUtf8(std::string& out, char32_t codePoint);

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int windows1252Byte(char32_t codePoint);
std::string windows1252ToUtf8(const std::string& bytes);

std::string toUtf16le(const std::u32string& text);
// Unpaired surrogates become U+FFFD.
std::string utf16leToUtf8(const std::string& bytes);

