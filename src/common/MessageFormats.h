// The messages the launcher formats printf-style, with the arguments it
// passes, and the rule their texts must keep. The packer refuses a text that
// breaks it; the launcher shows such a text as written instead of handing it
// to the formatter, which would read arguments that are not there.
#pragma once

#include <cstddef>

#include "ConfigKeys.h"

namespace MessageFormats {

// One letter per argument, in order: 'f' a double, 'S' a narrow string.
struct Formatted {
    int key;
    const char* arguments;
};

constexpr Formatted formatted[] = {
    {Msg::locateExplanationDownload, "S"},    // the processor width, "32"
    {Msg::locateExplanationNoDownload, "S"},  // the processor width, "32"
    {Msg::downloadProgressLine, "ffff"},      // MB received, MB in all, percent, kB/s
};

// The argument letters of a printf-formatted message; nullptr for the others.
inline const char* argumentsOf(int key) {
    for (const Formatted& f : formatted)
        if (f.key == key) return f.arguments;
    return nullptr;
}

enum class Problem {
    none,
    malformed,  // a "%" that starts no conversion this rule allows
    wrongKind,  // a conversion for another kind of argument
    tooMany,    // more conversions than arguments
    tooFew,     // fewer conversions than arguments
};

struct Check {
    Problem problem;
    size_t position;  // of the "%" at fault (the text's length for tooFew)
};

// A conversion is "%", flags from "-+ #0", at most two width digits, and
// optionally "." with at most two precision digits, then the conversion:
// f, e, E, g or G for a double, S for a narrow string. "%%" is a percent
// sign. Nothing else ("*", length modifiers, positions) is allowed, so the
// formatter reads exactly the arguments passed.
template <typename Char>
Check checkConversions(const Char* text, size_t length, const char* arguments) {
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '%') continue;
        const size_t start = i++;
        if (i < length && text[i] == '%') continue;
        while (i < length && (text[i] == '-' || text[i] == '+' || text[i] == ' ' || text[i] == '#' || text[i] == '0'))
            ++i;
        for (int digits = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++digits, ++i)
            if (digits == 2) return {Problem::malformed, start};
        if (i < length && text[i] == '.') {
            ++i;
            for (int digits = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++digits, ++i)
                if (digits == 2) return {Problem::malformed, start};
        }
        if (i == length) return {Problem::malformed, start};
        const Char c = text[i];
        char kind = 0;
        if (c == 'f' || c == 'e' || c == 'E' || c == 'g' || c == 'G') kind = 'f';
        else if (c == 'S') kind = 'S';
        else if (c == 's' || c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c' ||
                 c == 'C' || c == 'p' || c == 'n' || c == 'F' || c == 'a' || c == 'A')
            kind = '?';  // a conversion, but for another kind of argument
        else
            return {Problem::malformed, start};
        if (arguments[used] == '\0') return {Problem::tooMany, start};
        if (kind != arguments[used]) return {Problem::wrongKind, start};
        ++used;
    }
    if (arguments[used] != '\0') return {Problem::tooFew, length};
    return {Problem::none, 0};
}

}  // namespace MessageFormats
