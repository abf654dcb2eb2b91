/*
 * Runs splitCommandLine over a table of command lines and compares the complete token list, so
 * order, count and empty tokens all matter. The rows fix the quoting rules: either quote kind
 * groups text and hides the other, and a backslash before a quote doesn't escape it.
 */
#include <gtest/gtest.h>

#include "base/CommandLine.h"

namespace {

struct SplitCase {
    const char* name;
    const wchar_t* line;
    std::vector<std::wstring> tokens;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTokens) {
    ArgumentList list;
    splitCommandLine(GetParam().line, list);
    EXPECT_EQ(list, GetParam().tokens);
}

// The last argument turns each row's name into its test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLine,
    testing::Values(SplitCase{"DoubleBlankQuotedToken", L"setup.exe a  \"b c\" d", {L"setup.exe", L"a", L"b c", L"d"}},
                    SplitCase{"QuoteInsideToken", L"x\"y z\"w", {L"xy z", L"w"}},
                    SplitCase{"EmptyQuotes", L"a \"\" b", {L"a", L"", L"b"}},
                    SplitCase{"SingleQuotes", L"'it is'", {L"it is"}},
                    SplitCase{"UnmatchedQuoteSwallowsRest", L"setup.exe -dir C:\\O'Brien -q", {L"setup.exe", L"-dir", L"C:\\OBrien -q"}},
                    SplitCase{"TabIsNoSeparator", L"a\tb c", {L"a\tb", L"c"}},
                    SplitCase{"TrailingBackslashInQuotes", L"C:\\dir\\x.exe \"C:\\a b\\\" q", {L"C:\\dir\\x.exe", L"C:\\a b\\", L"q"}},
                    SplitCase{"OtherQuoteInsideQuotes", L"'a \"b' c\"", {L"a \"b", L"c"}},
                    SplitCase{"BlanksOnly", L"   ", {}},
                    SplitCase{"Empty", L"", {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
