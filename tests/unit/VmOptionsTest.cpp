/*
 * Checks the launcher's reading of VM option text: wildcard patterns, memory sizes, version
 * strings and module options. The first three are table-driven: each row becomes a test of its own
 * that passes the row's input to the function and compares the result with the row's expected
 * value, so a new case needs only a new row. The module option tests call their functions
 * directly.
 */
#include <gtest/gtest.h>

#include "launch/JavaVMLauncher.h"

namespace {

struct WildcardCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class Wildcard : public testing::TestWithParam<WildcardCase> {};

TEST_P(Wildcard, CoversTheWholeText) {
    EXPECT_EQ(matchWildcard(GetParam().pattern, GetParam().text), GetParam().matches)
        << GetParam().pattern << " / " << GetParam().text;
}

// The pattern has to cover the text to its end, so 1.8 misses 1.8.0. A star also takes an empty
// run. A question mark takes exactly one character: in 1?.0.2 against 1.0.2 it uses up the first
// dot, and the pattern's own dot then meets a 0.
INSTANTIATE_TEST_SUITE_P(Table, Wildcard,
                         testing::Values(WildcardCase{"1.8*", "1.8.0_202", true}, WildcardCase{"", "", true},
                                         WildcardCase{"", "11", false}, WildcardCase{"*", "17.0.1", true},
                                         WildcardCase{"*", "", true}, WildcardCase{"1?.0.2", "11.0.2", true},
                                         WildcardCase{"1?.0.2", "1.0.2", false}, WildcardCase{"1.8", "1.8.0", false},
                                         WildcardCase{"**8*", "1.8", true}, WildcardCase{"*.2", "11.0.2", true},
                                         WildcardCase{"a*b*c", "aXbYbZc", true}, WildcardCase{"a*b*c", "aXbYcZ", false},
                                         WildcardCase{"J*", "j", false}));

struct SizeCase {
    const char* text;
    long long size;
};

class MemorySize : public testing::TestWithParam<SizeCase> {};

TEST_P(MemorySize, Parses) { EXPECT_EQ(parseMemorySize(GetParam().text), GetParam().size) << GetParam().text; }

// Units step by 1024: 4g is 4 * 1024 * 1024 * 1024 = 4294967296, too large for 32 bits, hence the
// long long. -1 stands for text that is not a size, which keeps it apart from a valid 0.
INSTANTIATE_TEST_SUITE_P(Table, MemorySize,
                         testing::Values(SizeCase{"1m", 1048576}, SizeCase{"512k", 524288}, SizeCase{"512K", 524288},
                                         SizeCase{"100", 100}, SizeCase{"0", 0}, SizeCase{"1x", -1},
                                         SizeCase{"4g", 4294967296LL}, SizeCase{"2T", 2199023255552LL},
                                         SizeCase{"", -1}, SizeCase{"m", -1}, SizeCase{"1mb", -1},
                                         SizeCase{"-5", -1}, SizeCase{" 5", -1}, SizeCase{"+5", -1}));

struct VersionCase {
    const char* version;
    int major;
};

class MajorVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(MajorVersion, FromTheVersionString) { EXPECT_EQ(majorJavaVersion(GetParam().version), GetParam().major); }

// A leading "1." is skipped when a number follows, but a lone 1 stays 1. Empty text gives -1, text
// without leading digits 0.
INSTANTIATE_TEST_SUITE_P(Table, MajorVersion,
                         testing::Values(VersionCase{"1.8.0_202", 8}, VersionCase{"11.0.2", 11}, VersionCase{"17", 17},
                                         VersionCase{"1", 1}, VersionCase{"", -1}, VersionCase{"abc", 0},
                                         VersionCase{"21-ea+3", 21}, VersionCase{"1.7.0-b12", 7}));

TEST(ModuleOptions, NamesJoinWithTheFollowingOption) {
    VmOptionList options{"--add-opens",   "java.base/java.lang=ALL-UNNAMED", "-Xmx1g", "--add-modules", "--add-exports",
                         "a/b=c",         "--module-path",                   "x",      "--patch-module"};
    // --add-modules takes whatever follows as its value, even another option's name, which leaves
    // a/b=c on its own. The last --patch-module has nothing to join with and stays as it is.
    joinModuleOptions(options);
    EXPECT_EQ(options, (VmOptionList{"--add-opens=java.base/java.lang=ALL-UNNAMED", "-Xmx1g", "--add-modules=--add-exports",
                                     "a/b=c", "--module-path", "x", "--patch-module"}));
}

TEST(ModuleOptions, OnlyTheSevenNames) {
    for (const char* name : {"--upgrade-module-path", "--add-modules", "--limit-modules", "--add-exports", "--add-opens",
                             "--add-reads", "--patch-module"})
        EXPECT_TRUE(isModuleOption(name)) << name;
    // Near misses: the comparison is exact in case, dashes and length.
    for (const char* other : {"--module-path", "--add-opens=", "--Add-Opens", "-add-opens"})
        EXPECT_FALSE(isModuleOption(other)) << other;
}

}  // namespace
