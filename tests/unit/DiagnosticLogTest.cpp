#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/DiagnosticLog.h"

namespace {

std::string fileText(const std::wstring& name) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
    std::string text(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    text.resize(got);
    return text;
}

// Whether another handle has the file open: an open that shares nothing fails then.
bool heldOpen(const std::wstring& name) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}

// While the log is held open each line is in the file as soon as it is
// logged (nothing waits in a buffer for an abrupt end to lose); outside a
// hold the file is closed between lines.
TEST(DiagnosticLog, HeldOpenLinesAreInTheFileAtOnceAndTheFileClosesAfter) {
    // The log is the process's one, started once: repeated runs append to it.
    static int round = 0;
    ++round;
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring directory = std::wstring(temp) + L"fvn_logtest_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(directory.c_str(), nullptr);
    startLog(directory, L"unit_tests.exe");
    logInfo(L"before %d", round);
    std::wstring name = logFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_FALSE(heldOpen(name));
    std::string held = "] held " + std::to_string(round) + "\r\n";
    std::string error = "] ERROR: held " + std::to_string(round) + " again\r\n";
    {
        LogHeldOpen hold;
        logInfo(L"held %d", round);
        EXPECT_TRUE(heldOpen(name));
        EXPECT_NE(fileText(name).find(held), std::string::npos);
        logError(L"held %d %S", round, "again");
        EXPECT_NE(fileText(name).find(error), std::string::npos);
    }
    EXPECT_FALSE(heldOpen(name));
    logInfo(L"after %d", round);
    std::string text = fileText(name);
    size_t before = text.find("] before " + std::to_string(round) + "\r\n"), at = text.find(held),
           after = text.find("] after " + std::to_string(round) + "\r\n");
    EXPECT_TRUE(before < at && at < after && after != std::string::npos) << text;
    EXPECT_FALSE(heldOpen(name));
}

}  // namespace
