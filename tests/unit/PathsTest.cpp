/*
 * Fixes the rules for path handling, locale tags and text formatting by example. Several path
 * rules exist in a narrow and a wide form, and the first two tests run the same table through both
 * so that they can't drift apart.
 */
#include <gtest/gtest.h>

#include "base/Language.h"
#include "base/Paths.h"
#include "base/TextFormat.h"

namespace {

// A drive counts as absolute only with a backslash after the colon, and a leading quote is skipped
// before looking.
TEST(PathRules, RelativeOrAbsolute) {
    struct {
        const char* path;
        bool relative;
    } cases[] = {{"C:", true}, {"C:\\", false}, {"\\\\srv\\share", false}, {"\"C:\\x\"", false}, {"\"C:", true},
                 {"\\dir", true}, {"C:dir", true}, {"lib\\x.jar", true}, {"", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(isRelativePath(c.path), c.relative) << c.path;
        std::string s = c.path;
        EXPECT_EQ(isRelativePathWide(std::wstring(s.begin(), s.end())), c.relative) << c.path;
    }
}

// Runs shrink to one backslash, but the leading pair of a network path must survive.
TEST(PathRules, CollapseBackslashes) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"C:\\\\a\\\\\\b", "C:\\a\\b"}, {"\\\\srv\\share", "\\\\srv\\share"}, {"a\\\\", "a\\"}, {"ab", "ab"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        collapseBackslashes(s);
        EXPECT_EQ(s, c.out);
        std::string in = c.in, out = c.out;
        std::wstring w(in.begin(), in.end());
        collapseBackslashesWide(w);
        EXPECT_EQ(w, std::wstring(out.begin(), out.end()));
    }
}

TEST(PathRules, FullPathLowerCasesAsciiOnly) {
    EXPECT_EQ(fullPath("C:\\Program Files\\X", false), "c:\\program files\\x");
    EXPECT_EQ(fullPath("C:\\Program Files\\X", true), "C:\\Program Files\\X");
    EXPECT_EQ(fullPathWide(L"C:\\\u00C4rger\\X", false, false), L"c:\\\u00C4rger\\x");
}

// The base is a file, so its last part is dropped before y is added. In a list, empty entries
// vanish and each remaining one is resolved separately.
TEST(PathRules, RelativePathsResolveAgainstExecutableDirectory) {
    EXPECT_EQ(resolvePath("lib\\\\a.jar"), executableDirectory() + "lib\\a.jar");
    EXPECT_EQ(resolvePath("D:\\x"), "D:\\x");
    std::string base = "C:\\base\\file.txt";
    EXPECT_EQ(resolvePath("y", &base), "C:\\base\\y");
    std::string list = resolvePathList("a;;C:\\b;", nullptr);
    EXPECT_EQ(list, executableDirectory() + "a;C:\\b");
}

TEST(PathRules, DriveRootsExist) {
    EXPECT_TRUE(fileExists("Q:\\"));
    EXPECT_TRUE(fileExists("Q:\\."));
    EXPECT_TRUE(fileExistsWide(L"Q:\\.\\."));
    EXPECT_FALSE(fileExists("C:\\no such file here"));
}

// The flag starts out false, so the first check proves that success sets it.
TEST(PathRules, NarrowConversionReportsLoss) {
    bool clean = false;
    EXPECT_EQ(toNarrow(L"plain", &clean), "plain");
    EXPECT_TRUE(clean);
    toNarrow(L"\u4E2D", &clean);
    EXPECT_FALSE(clean);
}

// The low ten bits of an ID are the language: 0x2409 is English (9) with an unlisted region and
// falls back to "en", as does the unlisted language 0x62.
TEST(LocaleTable, Lookups) {
    struct {
        WORD id;
        const char* tag;
    } cases[] = {{0x0807, "de_CH"}, {0x0814, "no_NO_NY"}, {0x2409, "en"}, {0x1C1A, "sr"}, {0x0462, "en"},
                 {0x040D, "iw_IL"}, {0x0421, "in_ID"}, {0x081A, "sr_CS"}, {0x0409, "en_US"}, {0x0007, "de"}};
    for (const auto& c : cases) EXPECT_EQ(localeTagFor(c.id), c.tag) << std::hex << c.id;
}

// Here %s takes wide text and %S narrow; %p pads to the pointer's full width.
TEST(TextFormatting, WideConventions) {
    EXPECT_EQ(formatText(L"%s|%S|%d|%u|%I64d|%p|%%|%5d|%-3s|", L"w\u00E9", "n", -3, 4000000000u, -5000000000LL,
                         reinterpret_cast<void*>(0x7B), 42, L"a"),
              std::wstring(L"w\u00E9|n|-3|4000000000|-5000000000|") + (sizeof(void*) == 8 ? L"00000000" : L"") +
                  L"0000007B|%|   42|a  |");
    EXPECT_EQ(formatText(L"%.2f MB (%.1f%%)", 1.5, 50.0), L"1.50 MB (50.0%)");
}

}  // namespace
