/*
 * Pins down how Java version texts are split, compared and cached. splitVersion turns a text into
 * numbers, and the bounds tests feed these to the exact check and to its looser prefix form. The
 * cache tests write an entry to the current user's registry, then read it back or vary one thing
 * to see it refused. The last fixture adds a real, empty java.exe so that checkJavaExe can run
 * against a cached version. Registry keys, temporary files and the list of non-working runtimes
 * outlive a test, so they are cleared by hand.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "runtime/JavaProbe.h"
#include "base/Paths.h"
#include "base/WinHandles.h"

namespace {

struct SplitCase {
    const char* text;
    VersionComponents components;
};

class SplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, Components) { EXPECT_EQ(splitVersion(GetParam().text), GetParam().components) << GetParam().text; }

// A run of separators counts as one and a trailing one adds nothing: "1..8__0" gives 1, 8, 0 and
// "1.7." gives 1, 7. A part that starts with a letter still takes its place, as 0: "9-ea" is 9, 0,
// and the b09 of "1.8.0_201-b09" ends as 0, not 9.
INSTANTIATE_TEST_SUITE_P(Versions, SplitTable,
                         testing::Values(SplitCase{"1.8.0_201", {1, 8, 0, 201}}, SplitCase{"11.0.2+9", {11, 0, 2, 9}},
                                         SplitCase{"9-ea", {9, 0}}, SplitCase{"17", {17}},
                                         SplitCase{"17.0.15", {17, 0, 15}}, SplitCase{"1..8__0", {1, 8, 0}},
                                         SplitCase{"21-ea", {21, 0}}, SplitCase{"1.8.0_201-b09", {1, 8, 0, 201, 0}},
                                         SplitCase{"", {}}, SplitCase{"1.7.", {1, 7}}));

struct BoundsCase {
    const char* version;
    const char* min;
    const char* max;
    bool exact;   // versionInBounds, early-access builds not allowed
    bool prefix;  // versionPrefixInBounds
};

class BoundsTable : public testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsTable, ExactAndPrefix) {
    const BoundsCase& c = GetParam();
    VersionComponents min = splitVersion(c.min), max = splitVersion(c.max);
    EXPECT_EQ(versionInBounds(c.version, min, max, false), c.exact) << c.version << " in " << c.min << ".." << c.max;
    EXPECT_EQ(versionPrefixInBounds(c.version, min, max), c.prefix) << c.version << " in " << c.min << ".." << c.max;
}

// 17.0.15 passes a maximum of 17, because only the 17 is compared, but fails 17.0.14, where 15
// exceeds 14. Against the minimum 1.8.0_60, 1.8 fails the exact check yet passes the prefix check,
// since the two components it has agree. An empty limit leaves its side open.
INSTANTIATE_TEST_SUITE_P(
    Versions, BoundsTable,
    testing::Values(BoundsCase{"1.8.0_45", "1.8.0_60", "", false, false},
                    BoundsCase{"1.8", "1.8.0_60", "", false, true},  // a shorter name passes the pre-filter
                    BoundsCase{"1.8.0_60", "1.8.0_60", "", true, true},
                    BoundsCase{"1.8.0_201", "", "1.8", true, true},  // a maximum limits only its own components
                    BoundsCase{"9", "", "1.8", false, false}, BoundsCase{"11", "", "1.8", false, false},
                    BoundsCase{"1.7", "1.7", "", true, true}, BoundsCase{"17.0.15", "11", "17", true, true},
                    BoundsCase{"17.0.15", "11", "17.0.14", false, false},
                    BoundsCase{"11.0.2", "", "", true, true},
                    // Early-access marks are case-sensitive substrings; the exact test refuses them.
                    BoundsCase{"9-ea", "", "", false, true}, BoundsCase{"1.7.0-rc", "", "", false, true},
                    BoundsCase{"1.9.0beta", "", "", false, true}, BoundsCase{"21-EA", "", "", true, true},
                    BoundsCase{"1.8.0_201-b09", "", "", true, true}));

// 21 lies above the minimum 17, so the flag alone decides.
TEST(VersionRules, EarlyAccessAllowedPerCall) {
    EXPECT_TRUE(versionInBounds("21-ea", splitVersion("17"), {}, true));
    EXPECT_FALSE(versionInBounds("21-ea", splitVersion("17"), {}, false));
}

struct NewerCase {
    const char* a;
    const char* b;
    bool newer;
};

class NewerTable : public testing::TestWithParam<NewerCase> {};

TEST_P(NewerTable, Compare) { EXPECT_EQ(isNewerVersion(GetParam().a, GetParam().b), GetParam().newer) << GetParam().a << " vs " << GetParam().b; }

// Numbers decide, not characters: 11.0.2 is older than 11.0.10 because 2 is less than 10. When one
// version runs out with all so far equal, the longer is newer, so 1.8.0 beats 1.8. Equal versions
// are not newer in either direction.
INSTANTIATE_TEST_SUITE_P(Versions, NewerTable,
                         testing::Values(NewerCase{"1.8.0", "1.8", true}, NewerCase{"1.8", "1.8.0", false},
                                         NewerCase{"1.8", "1.8", false}, NewerCase{"11", "1.8.0_201", true},
                                         NewerCase{"1.8.0_201", "11", false}, NewerCase{"9", "1.8", true},
                                         NewerCase{"17", "11", true}, NewerCase{"11.0.2", "11.0.10", false},
                                         NewerCase{"1.8", "", true}, NewerCase{"", "", false},
                                         NewerCase{"", "1.8", false}));

// A backslash separates levels in a registry path, so a name that kept them would spread over
// nested keys instead of being one key below jvms.
TEST(VersionRules, RuntimeKeyNameUsesForwardSlashes) {
    EXPECT_EQ(runtimeKeyName("c:\\java\\bin\\java.exe"), "c:/java/bin/java.exe");
}

TEST(VersionRules, FiftiethNonWorkingRuntimeEndsTheRetries) {
    nonWorkingRuntimes().clear();
    // The paths are distinct, so each call adds an entry; true means another try is allowed, and
    // the fiftieth addition turns it false.
    for (int i = 1; i < 50; ++i) EXPECT_TRUE(addNonWorkingJava("c:\\r" + std::to_string(i) + "\\bin\\java.exe")) << i;
    EXPECT_FALSE(addNonWorkingJava("c:\\r50\\bin\\java.exe"));
}

// Cache entries of an executable that exists only as a name: each test its own.
class VersionCache : public testing::Test {
protected:
    std::string path;
    std::string key;
    FILETIME stamp{0x89abcdef, 0x01d9a5e1};

    void SetUp() override {
        path = std::string("c:\\fvn_unit_cache\\") + testing::UnitTest::GetInstance()->current_test_info()->name() +
               "\\bin\\java.exe";
        key = "SOFTWARE\\tarnwick\\mokru\\jvms\\" + runtimeKeyName(path);
    }
    void TearDown() override { RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str()); }

    RegKey open() {
        HKEY raw = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &raw);
        return RegKey(raw);
    }
};

TEST_F(VersionCache, StoredLayout) {
    writeCachedVersion(path, stamp, "11.0.2");
    RegKey k = open();
    ASSERT_TRUE(k);
    FILETIME stored{};
    // Offers 12 bytes where 8 are expected, so a value up to four bytes too long is reported with
    // its true size rather than as a failed read.
    DWORD type = 0, size = sizeof stored + 4;
    BYTE binary[12] = {};
    ASSERT_EQ(RegQueryValueExW(k.get(), L"LastWriteTime", nullptr, &type, binary, &size), ERROR_SUCCESS);
    memcpy(&stored, binary, sizeof stored);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(memcmp(&stored, &stamp, sizeof stamp), 0);

    // Asked for the size only, the system reports the stored bytes: no terminating NUL.
    size = 0;
    ASSERT_EQ(RegQueryValueExW(k.get(), L"Version", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 6 * sizeof(wchar_t));
    // Room for the six characters and no terminator, hence the explicit length in the comparison
    // below.
    wchar_t text[6] = {};
    ASSERT_EQ(RegQueryValueExW(k.get(), L"Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text, 6), L"11.0.2");
}

TEST_F(VersionCache, RoundTripWithTheSameTime) {
    writeCachedVersion(path, stamp, "1.8.0_201");
    std::string version;
    EXPECT_TRUE(readCachedVersion(path, stamp, version, searchVersionUnits));
    EXPECT_EQ(version, "1.8.0_201");
}

TEST_F(VersionCache, AnotherTimeIsNotTrusted) {
    writeCachedVersion(path, stamp, "1.8.0_201");
    FILETIME later = stamp;
    // One unit of FILETIME, 100 nanoseconds, is enough to void the entry: the times must be equal,
    // not merely close.
    later.dwLowDateTime += 1;
    std::string version;
    EXPECT_FALSE(readCachedVersion(path, later, version, searchVersionUnits));
}

TEST_F(VersionCache, OldTruncatedVersionsAreNotTrusted) {
    for (const char* old : {"1.7.", "1.6.", "1.5."}) {
        writeCachedVersion(path, stamp, old);
        std::string version;
        EXPECT_FALSE(readCachedVersion(path, stamp, version, searchVersionUnits)) << old;
    }
    writeCachedVersion(path, stamp, "1.6.0");
    std::string version;
    EXPECT_TRUE(readCachedVersion(path, stamp, version, searchVersionUnits));
}

TEST_F(VersionCache, VersionLongerThanTheBufferIsNotTrusted) {
    // A text of exactly searchVersionUnits characters is already too long for that limit, while
    // registryVersionUnits takes the same entry whole. Whether an entry is usable thus depends on
    // the caller's limit.
    writeCachedVersion(path, stamp, std::string(searchVersionUnits, '1'));
    std::string version;
    EXPECT_FALSE(readCachedVersion(path, stamp, version, searchVersionUnits));
    EXPECT_TRUE(readCachedVersion(path, stamp, version, registryVersionUnits));
    EXPECT_EQ(version.size(), searchVersionUnits);
}

TEST_F(VersionCache, EightBytesExactly) {
    writeCachedVersion(path, stamp, "11.0.2");
    RegKey k = open();
    // The first eight bytes equal the stamp and the ninth is extra, so only a check of the stored
    // size can refuse it.
    BYTE longer[9] = {};
    memcpy(longer, &stamp, sizeof stamp);
    RegSetValueExW(k.get(), L"LastWriteTime", 0, REG_BINARY, longer, sizeof longer);
    std::string version;
    EXPECT_FALSE(readCachedVersion(path, stamp, version, searchVersionUnits));
}

// A real file whose version comes from the cache, so nothing is run.
class CachedExecutable : public VersionCache {
protected:
    // Replaces the base SetUp without calling it, as that would set a path with no file behind it.
    // stamp takes the file's real time, which an entry must carry to count as current for
    // checkJavaExe.
    void SetUp() override {
        std::string dir = tempDirectory(false) + "fvn_unit_probe_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        path = fullPath(dir + "\\java.exe", false);
        key = "SOFTWARE\\tarnwick\\mokru\\jvms\\" + runtimeKeyName(path);
        Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(findFileTime(path, &stamp));
    }
    void TearDown() override {
        VersionCache::TearDown();
        DeleteFileA(path.c_str());
        // Nine is the length of "\java.exe"; the file has to be gone before its directory can be
        // removed.
        RemoveDirectoryA(path.substr(0, path.size() - 9).c_str());
    }
};

TEST_F(CachedExecutable, NonWorkingRuntimeFailsItsCheck) {
    writeCachedVersion(path, stamp, "11.0.2");
    std::string exe = path, version;
    EXPECT_TRUE(checkJavaExe(exe, version, splitVersion("11"), {}, false, true));
    EXPECT_EQ(version, "11.0.2");
    // The cache entry stays as it was, so the refusal that follows comes from the list alone.
    addNonWorkingJava(path);
    exe = path;
    EXPECT_FALSE(checkJavaExe(exe, version, splitVersion("11"), {}, false, true));
    nonWorkingRuntimes().clear();  // the list outlives the test
}

TEST_F(CachedExecutable, CachedFailureMarkerIsProbedAgain) {
    // With both bounds empty a cached 1.0.0 would pass if it were believed; the false result and
    // the empty version show that it was not.
    writeCachedVersion(path, stamp, "1.0.0");
    std::string exe = path, version;
    // The empty file cannot run: the probe fails, and nothing passes.
    EXPECT_FALSE(checkJavaExe(exe, version, {}, {}, false, true));
    EXPECT_EQ(version, "");
}

}  // namespace
