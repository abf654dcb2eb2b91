// A child process for the process and window natives' tests:
//   testchild.exe REPORT MODE [TITLE]
// Once it is ready it writes "pid N hwnd H" to REPORT (UTF-8, one write; H
// the decimal handle of its first window, 0 without one). Modes:
//   window    a visible top-level window TITLE (class "FvnTestChild");
//             WM_CLOSE ends the process with code 0
//   family    like window, and beside it an owned visible window and a
//             hidden one
//   stubborn  like window, but WM_CLOSE is ignored
//   minimized like window, shown minimized; appends "restored" to REPORT
//             when it is restored
//   untitled  one visible top-level window without a title
//   hidden    only a hidden window TITLE
//   none      no window at all; runs until it is terminated
//   env       writes its environment block instead, every entry followed
//             by a NUL, and exits with code 0
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

bool ignoreClose = false;
bool reportRestore = false;
std::wstring reportPath;

void writeReport(const std::wstring& path, const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    // Written under another name first: the reader never sees half a report.
    std::wstring partial = path + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(3);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void appendReport(const std::string& line) {
    HANDLE file = CreateFileW(reportPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE && ignoreClose) return 0;
    if (message == WM_SIZE && wParam == SIZE_RESTORED && reportRestore) {
        reportRestore = false;
        appendReport("restored\n");
    }
    if (message == WM_DESTROY && !GetWindow(window, GW_OWNER)) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(const std::wstring& title, DWORD style, HWND owner) {
    return CreateWindowExW(0, L"FvnTestChild", title.c_str(), style, 100, 100, 320, 200, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
    if (__argc < 3) return 2;
    reportPath = __wargv[1];
    const std::wstring& report = reportPath;
    std::wstring mode = __wargv[2];
    std::wstring title = __argc > 3 ? __wargv[3] : L"";
    if (mode == L"env") {
        std::wstring entries;
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries += std::wstring(entry) + L'\0';
        FreeEnvironmentStringsW(block);
        writeReport(report, entries);
        return 0;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"FvnTestChild";
    RegisterClassW(&wc);
    ignoreClose = mode == L"stubborn";
    HWND first = nullptr;
    if (mode == L"window" || mode == L"stubborn" || mode == L"family") {
        first = makeWindow(title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr);
        if (mode == L"family") {
            makeWindow(title + L" owned", WS_OVERLAPPEDWINDOW | WS_VISIBLE, first);
            makeWindow(title + L" hidden", WS_OVERLAPPEDWINDOW, nullptr);
        }
    } else if (mode == L"minimized") {
        first = makeWindow(title, WS_OVERLAPPEDWINDOW, nullptr);
        ShowWindow(first, SW_SHOWMINIMIZED);
    } else if (mode == L"untitled") {
        first = makeWindow(L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr);
    } else if (mode == L"hidden") {
        first = makeWindow(title, WS_OVERLAPPEDWINDOW, nullptr);
    } else if (mode != L"none") {
        return 2;
    }
    writeReport(report, L"pid " + std::to_wstring(GetCurrentProcessId()) + L" hwnd " +
                            std::to_wstring(reinterpret_cast<LONG_PTR>(first)) + L"\n");
    reportRestore = mode == L"minimized";
    if (mode == L"none") {
        Sleep(INFINITE);
        return 0;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
