/*
 * Finds windows by process: the console's own window through a temporary unique title, and a
 * process's visible top-level windows by enumerating them all. The console window is searched for
 * once and the answer, null included, is kept for later calls.
 */
#include "base/ConsoleWindow.h"

#include <string>
#include <vector>

#include "AppendedFormat.h"
#include "base/TextFormat.h"

HWND ownConsoleWindow() {
    static bool searched = false;
    static HWND console = nullptr;
    if (searched) return console;
    searched = true;
    std::vector<wchar_t> oldTitle(AppendedFormat::valueBufferUnits);
    if (GetConsoleTitleW(oldTitle.data(), static_cast<DWORD>(oldTitle.size())) == 0) return nullptr;
    // Tick count and process id together, such as "123456/789", keep two processes searching at
    // the same moment apart.
    std::wstring probe = formatText(L"%d/%d", GetTickCount(), GetCurrentProcessId());
    SetConsoleTitleW(probe.c_str());
    // The new title takes a moment to reach the window; searching at once could miss it.
    Sleep(40);
    console = FindWindowW(nullptr, probe.c_str());
    SetConsoleTitleW(oldTitle.data());
    return console;
}

namespace {

struct WindowSearch {
    DWORD processId;
    HWND excluded;
    std::vector<HWND> found;
};

BOOL CALLBACK collectVisibleWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window) && window != search->excluded)
        search->found.push_back(window);
    // TRUE keeps the enumeration going, so all matching windows are collected.
    return TRUE;
}

}  // namespace

std::vector<HWND> visibleWindowsOf(DWORD processId, HWND excluded) {
    WindowSearch search{processId, excluded, {}};
    EnumWindows(collectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
