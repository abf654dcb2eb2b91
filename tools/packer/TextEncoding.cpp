/*
 * Converts text between UTF-8, Windows-1252 and UTF-16LE, one code point at a time.
 * markIllFormedUtf8 and decodeUtf8 both walk their input with decodeOne, so they agree on what is
 * well-formed; the first replaces what fails and goes on, the second gives up. UTF-8 and UTF-16
 * output goes through appendUtf8 and appendUnit, which do not check what they are given. One table
 * serves Windows-1252 in both directions, and nothing is kept between calls.
 */
#include "TextEncoding.h"

#include <array>

namespace {

// Decodes one well-formed sequence at pos and advances; false leaves pos.
bool decodeOne(const std::string& s, size_t& pos, char32_t& codePoint) {
    // char may be signed; without the cast a byte from 0x80 up could turn negative and fail the
    // mask and range tests.
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byteAt(pos);
    int length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte gives the length and the top payload bits; minimum is the smallest code
        // point that needs this length.
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    // A sequence cut off by the end of the string fails here, before its missing bytes are read.
    if (pos + static_cast<size_t>(length) > s.size()) return false;
    for (int i = 1; i < length; ++i) {
        const uint8_t next = byteAt(pos + static_cast<size_t>(i));
        if ((next & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 yields 0, below 0x80), surrogates and values past the end of
    // Unicode.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    codePoint = value;
    pos += static_cast<size_t>(length);
    return true;
}

// Code points of the bytes 0x80..0x9F; 0 where the code page defines none.
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Low byte first; bits above the lower 16 are dropped, so callers split larger code points
// beforehand.
void appendUnit(std::string& out, char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

std::string markIllFormedUtf8(const std::string& raw, int& replaced) {
    std::string out;
    out.reserve(raw.size());
    replaced = 0;
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t start = pos;
        char32_t codePoint;
        if (decodeOne(raw, pos, codePoint)) {
            out.append(raw, start, pos - start);
        } else {
            appendUtf8(out, illFormedMarker);
            ++replaced;
            // Skips one byte only, so a good character after a broken lead survives: E2 41 becomes
            // the marker and "A", while a truncated E2 82 becomes two markers.
            ++pos;
        }
    }
    return out;
}

bool decodeUtf8(const std::string& utf8, std::u32string& out) {
    out.clear();
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t codePoint;
        // On failure out keeps the characters decoded so far, so callers must go by the result.
        if (!decodeOne(utf8, pos, codePoint)) return false;
        out.push_back(codePoint);
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

int windows1252Byte(char32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<int>(codePoint);
    // A match at index i is byte 0x80 + i: U+20AC at index 0 gives 0x80.
    for (size_t i = 0; i < windows1252High.size(); ++i)
        if (windows1252High[i] != 0 && windows1252High[i] == codePoint) return static_cast<int>(0x80 + i);
    return -1;
}

std::string windows1252ToUtf8(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        const char16_t high = (b >= 0x80 && b <= 0x9F) ? windows1252High[b - 0x80u] : 0;
        // Undefined bytes map to the control character of the same value, as Windows does.
        appendUtf8(out, high != 0 ? high : b);
    }
    return out;
}

std::string toUtf16le(const std::u32string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char32_t c : text) {
        if (c < 0x10000) {
            appendUnit(out, c);
        } else {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
            appendUnit(out, 0xD800 + ((c - 0x10000) >> 10));
            appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string utf16leToUtf8(const std::string& bytes) {
    std::string out;
    const auto unitAt = [&](size_t i) {
        return static_cast<char32_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    };
    // An odd last byte forms no unit and is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // The length test must come first, since unitAt reads two bytes without checking.
        if (high && i + 3 < bytes.size() && unitAt(i + 2) >= 0xDC00 && unitAt(i + 2) <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00));
            // Steps over the low surrogate just used; the loop steps over the high one.
            i += 2;
        } else {
            appendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit);
        }
    }
    return out;
}
