/*
 * Reads environment variables by first asking for the size and then filling a buffer of that size,
 * in a wide and a narrow form that both keep an unset variable apart from an empty one.
 */
#include "base/Environment.h"

#include <windows.h>

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
    // The value can change between the two calls; ask again until it fits.
    for (DWORD size = GetEnvironmentVariableW(name, nullptr, 0);;) {
        if (size == 0) {
            // Zero alone is ambiguous, so the last error separates an unset variable from the
            // outcomes that yield an empty string.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        std::wstring value(size, L'\0');
        DWORD n = GetEnvironmentVariableW(name, &value[0], size);
        // A value that fits returns its length without the terminator, a short buffer the size
        // including it: "yes" gives 4 first, then 3.
        if (n < size) {
            value.resize(n);
            return value;
        }
        size = n;
    }
}

std::wstring environmentValue(const wchar_t* name) { return environmentVariable(name).value_or(std::wstring()); }

std::optional<std::string> environmentVariableNarrow(const char* name) {
    for (DWORD size = GetEnvironmentVariableA(name, nullptr, 0);;) {
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        std::string value(size, '\0');
        DWORD n = GetEnvironmentVariableA(name, &value[0], size);
        if (n < size) {
            value.resize(n);
            return value;
        }
        size = n;
    }
}

bool environmentIsYes(const wchar_t* name) { return environmentValue(name) == L"yes"; }
