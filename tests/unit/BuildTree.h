// Where the unit tests find the build's other programs: FVN_BUILD names the
// build directory on the host, reached through Wine's Z: drive.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring buildPath(const std::wstring& relative) {
    wchar_t build[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"FVN_BUILD", build, MAX_PATH);
    std::wstring path = L"Z:" + std::wstring(build, n < MAX_PATH ? n : 0) + L"/" + relative;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}
