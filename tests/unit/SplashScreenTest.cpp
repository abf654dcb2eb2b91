// The splash's once-per-process rule against our own splashscreen.dll
// (tests/support/splashscreen), which records its calls beside itself. The
// test executable carries no splash image, so the library gets an empty buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "BuildTree.h"
#include "runtime/RuntimeState.h"
#include "launch/SplashScreen.h"

namespace {

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

// The splash state belongs to the process, so the calls run in a process of
// their own (a death test's child, which runs this body again and finds the
// home its parent chose in the environment) and the test reads what the
// library saw.
TEST(SplashScreen, ClosesOnlyWhenShownAndShowsOnce) {
    static int runs = 0;
    wchar_t chosen[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"FVN_SPLASH_UNIT_HOME", chosen, MAX_PATH);
    std::wstring home(chosen, n < MAX_PATH ? n : 0);
    if (home.empty()) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        home = std::wstring(temp) + L"fvn-splash-unit-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++runs);
        SetEnvironmentVariableW(L"FVN_SPLASH_UNIT_HOME", home.c_str());
    }
    CreateDirectoryW(home.c_str(), nullptr);
    CreateDirectoryW((home + L"\\bin").c_str(), nullptr);
    DeleteFileW((home + L"\\bin\\splash-record.txt").c_str());  // process ids come round again
    ASSERT_TRUE(CopyFileW(buildPath(L"tests/support/splashscreen/full/splashscreen.dll").c_str(),
                          (home + L"\\bin\\splashscreen.dll").c_str(), FALSE));
    EXPECT_EXIT(
        {
            setJvmHome(narrow(home + L"\\bin\\java.exe"), "17");
            SetEnvironmentVariableW(L"J2D_UISCALE", L"1");
            showSplash(0);  // nothing shown yet: no call
            showSplash(1);
            showSplash(1);  // already shown
            showSplash(0);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    SetEnvironmentVariableW(L"FVN_SPLASH_UNIT_HOME", nullptr);

    std::ifstream file(narrow(home + L"\\bin\\splash-record.txt"));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "init\nload 0 undecodable result 0\nclose\n");
    EXPECT_FALSE(hasSplashImage());
}
