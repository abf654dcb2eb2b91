/*
 * Splits a command line into arguments in one pass from left to right. Each step looks for the
 * nearest blank or quote, appends one token and moves the position behind it.
 */
#include "base/CommandLine.h"

namespace {

// Joins the text before the quote to the quoted part: a"b c" d gives "ab c", and the next token
// starts at d. The closing quote ends the token even without a blank after it; an unclosed quote
// runs to the end.
size_t takeQuotedToken(const std::wstring& text, ArgumentList& list, size_t openQuote, size_t tokenStart, wchar_t quote) {
    size_t close = text.find(quote, openQuote + 1);
    if (close == std::wstring::npos) close = text.size();
    list.push_back(text.substr(tokenStart, openQuote - tokenStart) + text.substr(openQuote + 1, close - openQuote - 1));
    size_t next = close < text.size() ? close + 1 : close;
    if (next < text.size() && text[next] == L' ') ++next;
    return next;
}

}  // namespace

void splitCommandLine(const std::wstring& text, ArgumentList& list) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == L' ') {
            ++pos;
            continue;
        }
        size_t dq = text.find(L'"', pos), sq = text.find(L'\'', pos), blank = text.find(L' ', pos);
        // A character that is not found is npos, the largest value, so the comparisons also hold
        // when no quote is left.
        if (blank != std::wstring::npos && blank < dq && blank < sq) {
            list.push_back(text.substr(pos, blank - pos));
            pos = blank + 1;
        } else if (dq != std::wstring::npos || sq != std::wstring::npos) {
            size_t quote = dq < sq ? dq : sq;
            pos = takeQuotedToken(text, list, quote, pos, text[quote]);
        } else {
            list.push_back(text.substr(pos));
            pos = text.size();
        }
    }
}
