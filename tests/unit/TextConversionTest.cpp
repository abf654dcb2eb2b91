// Conversions between narrow text and UTF-16 for the code pages Wine's own
// (1252) does not show, and the configuration text as the packer writes it.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/ConfigStore.h"
#include "base/Paths.h"
#include "base/TextFormat.h"

namespace {

// Each case names its code page, so the result does not hang on the machine's own. In 936 and 932
// two bytes can make one character: 83 5C becomes U+30BD, where a conversion byte by byte would
// find a path separator in the middle of the name.
TEST(TextConversion, NarrowWidensThroughTheCodePage) {
    struct {
        unsigned codePage;
        const char* narrow;
        const wchar_t* wide;
    } cases[] = {
        {1252, "C:\\\x8Cuvre\\", L"C:\\\u0152uvre\\"},
        {1252, "C:\\Users\\J\xFCrgen", L"C:\\Users\\J\u00FCrgen"},
        {1250, "C:\\\xA3ukasz", L"C:\\\u0141ukasz"},
        {1251, "C:\\\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0", L"C:\\\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430"},
        {936, "C:\\\xB0\xB2\xD7\xB0", L"C:\\\u5B89\u88C5"},
        {932, "C:\\\x83\x5C\x83\x74\x83\x67", L"C:\\\u30BD\u30D5\u30C8"},  // the second byte is "\"
        {1252, "a b (1)", L"a b (1)"},
        {1251, "", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(narrowToWide(c.narrow, c.codePage), c.wide) << c.codePage << " " << c.narrow;
}

// The bytes 8C and FC lie outside ASCII, where code pages differ; plain letters would match under
// almost any default and prove nothing.
TEST(TextConversion, FileCodePageIsTheDefault) {
    const std::string text = "C:\\\x8Cuvre\\\xFC";
    EXPECT_EQ(narrowToWide(text), narrowToWide(text, fileCodePage()));
}

TEST(TextConversion, ConfigurationTextIsCodePage1252) {
    struct {
        const char* stored;
        const wchar_t* wide;
    } cases[] = {
        {"5\x80", L"5\u20AC"},
        {"a\x96" "b", L"a\u2013b"},
        {"\x84quoted\x93", L"\u201Equoted\u201C"},
        {"J\xFCrgen", L"J\u00FCrgen"},
        {"plain", L"plain"},
    };
    // Each case gets a key of its own, 990001 to 990005, so no value read back can be left from an
    // earlier one.
    int key = 990001;
    for (const auto& c : cases) {
        storeConfig(key, c.stored);
        EXPECT_EQ(configWide(key), c.wide) << c.stored;
        EXPECT_EQ(configCopy(key, 100), c.stored) << "the narrow text stays as stored";
        ++key;
    }
}

TEST(TextConversion, NarrowPathIsTheCleanFormOrTheShortForm) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring base = std::wstring(temp) + L"fvn-narrowpath-" + std::to_wstring(GetCurrentProcessId());
    std::wstring cyrillic = base + L"\\\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430";
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(cyrillic.c_str(), nullptr));

    bool clean = false;
    std::string baseNarrow = toNarrow(base, &clean);
    // If the temporary path itself did not convert cleanly, the next line would compare against a
    // damaged text.
    ASSERT_TRUE(clean);
    EXPECT_EQ(narrowPath(base), baseNarrow);

    std::optional<std::string> shortForm = narrowPath(cyrillic);
    ASSERT_TRUE(shortForm.has_value());
    EXPECT_EQ(shortForm->find('?'), std::string::npos) << *shortForm;
    // The two names differ, so both are expanded to the long path to show that they reach the same
    // directory.
    EXPECT_EQ(longPathWide(narrowToWide(*shortForm)), longPathWide(cyrillic));
    EXPECT_EQ(narrowPath(base + L"\\\u5B89\u88C5-missing"), std::nullopt) << "nothing exists, so no short form";

    // Child first: RemoveDirectoryW removes only empty directories.
    RemoveDirectoryW(cyrillic.c_str());
    RemoveDirectoryW(base.c_str());
}

}  // namespace
