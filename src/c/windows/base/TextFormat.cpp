/*
 * Formats wide text in one walk over the format string, and converts between narrow and wide
 * strings. formatTextV rebuilds each numeric specifier as a narrow one for the C library's
 * formatter, while characters, strings and pointers go through appendPadded. The format must match
 * the arguments, since a va_list carries no types and one wrong size shifts everything read after
 * it.
 */
#include "base/TextFormat.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// One numeric conversion through the system C library's formatter (the C99
// one of the toolchain would add some 40 KB to the launcher); only digits,
// signs and padding come out, so the narrow result widens byte by byte.
template <typename T>
void appendNumber(std::wstring& out, const std::string& spec, T value) {
    char buf[512];
    int n = _snprintf(buf, sizeof buf, spec.c_str(), value);
    if (n < 0) n = sizeof buf;  // cut at the buffer, unterminated
    out.append(buf, buf + n);
}

void appendPadded(std::wstring& out, std::wstring text, bool leftAlign, int width, int precision) {
    // Cut first, then padded: "abcdef" with width 5 and precision 3 gives two spaces and "abc". A
    // negative precision means no limit.
    if (precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(precision);
    int pad = width - static_cast<int>(text.size());
    if (pad > 0 && !leftAlign) out.append(pad, L' ');
    out += text;
    if (pad > 0 && leftAlign) out.append(pad, L' ');
}

}  // namespace

unsigned fileCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    // The length test keeps the pointer inside the text; an empty suffix matches any text.
    return text.size() >= n && _stricmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::wstring narrowToWide(const std::string& text) { return narrowToWide(text, fileCodePage()); }

std::wstring narrowToWide(const std::string& text, unsigned codePage) {
    // The API rejects a zero length, so empty text returns early. The first call measures and the
    // second fills; because the length is passed, no terminator is counted and embedded nulls
    // survive. A failed measurement gives an empty string.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string wideToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    // For UTF-8 both default-character arguments must be null, or the call fails. The single unit
    // U+00E9 becomes two bytes, so the size has to be measured.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring formatTextV(const wchar_t* format, va_list args) {
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        // start stays on the percent sign so that an unknown conversion can be copied back whole.
        const wchar_t* start = p++;
        std::string spec = "%";
        bool leftAlign = false;
        while (*p == L'-' || *p == L'0' || *p == L'+' || *p == L' ' || *p == L'#') {
            if (*p == L'-') leftAlign = true;
            spec += static_cast<char>(*p++);
        }
        int width = 0;
        if (*p == L'*') {
            width = va_arg(args, int);
            ++p;
            spec += std::to_string(width);
        } else {
            while (*p >= L'0' && *p <= L'9') {
                width = width * 10 + (*p - L'0');
                spec += static_cast<char>(*p++);
            }
        }
        // -1 means no precision was given; a bare dot means 0, which empties a string.
        int precision = -1;
        if (*p == L'.') {
            spec += '.';
            ++p;
            precision = 0;
            if (*p == L'*') {
                precision = va_arg(args, int);
                ++p;
                spec += std::to_string(precision);
            } else {
                while (*p >= L'0' && *p <= L'9') {
                    precision = precision * 10 + (*p - L'0');
                    spec += static_cast<char>(*p++);
                }
            }
        }
        int size = 0;  // 0 int, 1 long, 2 64-bit, -1 short
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            size = 2, p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (p[0] == L'l' && p[1] == L'l') {
            size = 2, p += 2;
        } else if (*p == L'l' || *p == L'I' || *p == L'z') {
            size = 1, ++p;
        } else if (*p == L'h') {
            size = -1, ++p;
        }
        wchar_t conv = *p;
        switch (conv) {
        case L'd': case L'i': case L'u': case L'x': case L'X': case L'o':
            // "%08lld" reaches the formatter as "%08I64d", the system library's own spelling for
            // 64 bits.
            if (size == 2) {
                appendNumber(out, spec + "I64" + static_cast<char>(conv), va_arg(args, long long));
            } else {
                int v = va_arg(args, int);
                // 65535 prints as -1 under "%hd", and -1 as 65535 under "%hu".
                if (size == -1) v = (conv == L'd' || conv == L'i') ? static_cast<short>(v) : static_cast<unsigned short>(v);
                appendNumber(out, spec + static_cast<char>(conv), v);
            }
            break;
        case L'f': case L'F': case L'e': case L'E': case L'g': case L'G':
            appendNumber(out, spec + static_cast<char>(conv), va_arg(args, double));
            break;
        case L'p': {
            // Every digit of the pointer's width, as the system's own "%p" prints it.
            char buf[32];
            // 16 digits in a 64-bit build and 8 in a 32-bit one, filled with leading zeros; the
            // caller's width only adds spaces around them.
            _snprintf(buf, sizeof buf, "%0*I64X", static_cast<int>(2 * sizeof(void*)),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            appendPadded(out, narrowToWide(buf), leftAlign, width, -1);
            break;
        }
        case L'c':
            appendPadded(out, std::wstring(1, static_cast<wchar_t>(va_arg(args, int))), leftAlign, width, -1);
            break;
        case L'C': {
            char c = static_cast<char>(va_arg(args, int));
            appendPadded(out, narrowToWide(std::string(1, c)), leftAlign, width, -1);
            break;
        }
        case L's': {
            const wchar_t* s = va_arg(args, const wchar_t*);
            // The whole string is copied before the cut, so it must be terminated even when a
            // precision is given.
            appendPadded(out, s ? s : L"(null)", leftAlign, width, precision);
            break;
        }
        case L'S': {
            const char* s = va_arg(args, const char*);
            // Converted before the cut, so the precision counts UTF-16 units, not bytes.
            appendPadded(out, s ? narrowToWide(s) : L"(null)", leftAlign, width, precision);
            break;
        }
        case L'%':
            out += L'%';
            break;
        default:  // unknown conversion: keep the text as written
            out.append(start, conv ? p + 1 : p);
            // A format that ends inside a specifier returns here, since the loop's ++p would step
            // past the terminator.
            if (!conv) return out;
            break;
        }
    }
    return out;
}

std::wstring formatText(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = formatTextV(format, args);
    va_end(args);
    return out;
}
