// Helpers shared by the natives: their diagnostic lines and handles as Java holds them.
#pragma once

#include <windows.h>

#include <string>

#include "base/Paths.h"
#include "natives/NativeRegistration.h"

// One diagnostic line on standard output or standard error, narrow in the
// file code page as the launcher's other console text, and in one write so
// that lines of several processes do not interleave.
inline void writeStandard(DWORD which, const std::wstring& text) {
    bool clean = false;
    std::string narrow = toNarrow(text, &clean);
    HANDLE stream = GetStdHandle(which);
    DWORD written = 0;
    if (stream && stream != INVALID_HANDLE_VALUE)
        WriteFile(stream, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
}

// A handle or window handle as Java holds it: the 32-bit value sign-extended.
inline jlong handleToJava(const void* handle) { return static_cast<jlong>(reinterpret_cast<LONG_PTR>(handle)); }
// The low 32 bits of a Java long as a handle.
template <typename T>
T handleFromJava(jlong value) {
    return reinterpret_cast<T>(static_cast<LONG_PTR>(static_cast<LONG>(value)));
}
