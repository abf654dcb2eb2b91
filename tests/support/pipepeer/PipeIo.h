// Whole-buffer reads and writes on a pipe, shared by the pipe peer and the
// pipe benchmark helper.
#pragma once

#include <windows.h>

#include <cstddef>

// False when the pipe fails or ends before `size` bytes have passed.
inline bool readAll(HANDLE pipe, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, p, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
        p += got;
        size -= got;
    }
    return true;
}

inline bool writeAll(HANDLE pipe, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(pipe, p, static_cast<DWORD>(size), &written, nullptr)) return false;
        p += written;
        size -= written;
    }
    return true;
}
