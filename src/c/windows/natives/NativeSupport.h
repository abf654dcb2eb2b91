// Helpers shared by the process, window and pipe natives.
#pragma once

#include <windows.h>

#include <string>

#include "natives/NativeRegistration.h"

// One diagnostic line on standard output or standard error, in one write so
// that lines of several processes do not interleave.
inline void writeStandard(DWORD which, const std::string& text) {
    HANDLE stream = GetStdHandle(which);
    DWORD written = 0;
    if (stream && stream != INVALID_HANDLE_VALUE)
        WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A handle or window handle as Java holds it: the 32-bit value sign-extended.
inline jlong handleToJava(const void* handle) { return static_cast<jlong>(reinterpret_cast<LONG_PTR>(handle)); }
// The low 32 bits of a Java long as a handle.
template <typename T>
T handleFromJava(jlong value) {
    return reinterpret_cast<T>(static_cast<LONG_PTR>(static_cast<LONG>(value)));
}
