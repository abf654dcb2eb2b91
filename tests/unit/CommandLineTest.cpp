#include <gtest/gtest.h>

#include "Entry.h"

namespace {

struct SplitCase {
    const wchar_t* line;
    std::vector<std::wstring> tokens;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTokens) {
    ArgumentList list;
    splitCommandLine(GetParam().line, list);
    EXPECT_EQ(list, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLine,
    testing::Values(SplitCase{L"setup.exe a  \"b c\" d", {L"setup.exe", L"a", L"b c", L"d"}},
                    SplitCase{L"x\"y z\"w", {L"xy z", L"w"}},
                    SplitCase{L"a \"\" b", {L"a", L"", L"b"}},
                    SplitCase{L"'it is'", {L"it is"}},
                    SplitCase{L"setup.exe -dir C:\\O'Brien -q", {L"setup.exe", L"-dir", L"C:\\OBrien -q"}},
                    SplitCase{L"a\tb c", {L"a\tb", L"c"}},
                    SplitCase{L"C:\\dir\\x.exe \"C:\\a b\\\" q", {L"C:\\dir\\x.exe", L"C:\\a b\\", L"q"}},
                    SplitCase{L"'a \"b' c\"", {L"a \"b", L"c"}},
                    SplitCase{L"   ", {}},
                    SplitCase{L"", {}}));

}  // namespace
