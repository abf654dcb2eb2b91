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
    std::wstring probe = formatText(L"%d/%d", GetTickCount(), GetCurrentProcessId());
    SetConsoleTitleW(probe.c_str());
    Sleep(40);
    console = FindWindowW(nullptr, probe.c_str());
    SetConsoleTitleW(oldTitle.data());
    return console;
}
