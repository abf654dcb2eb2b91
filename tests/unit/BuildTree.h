// Where the unit tests find the build's other programs: in the build
// directory they were built in (<build>/tests/unit_tests.exe), so that the
// 64-bit tests load the 64-bit test VM and the 32-bit ones the 32-bit one.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring buildPath(const std::wstring& relative) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n < MAX_PATH ? n : 0);
    for (int level = 0; level < 2 && path.find_last_of(L"\\/") != std::wstring::npos; ++level)
        path.erase(path.find_last_of(L"\\/"));
    path += L"\\" + relative;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}
