/* Prints the version block of a file as Windows reads it (GetFileVersionInfoW,
 * VerQueryValueW): the fixed file and product version, then NAME=VALUE for each
 * string asked for, in the first translation's string table. Text is UTF-8,
 * one line per WriteFile. Exit code 1 when the file has no version block.
 * usage: fileversion.exe FILE NAME... */
#include <windows.h>
#include <stdio.h>

static void writeLine(const char* text) {
    DWORD written;
    char line[4096];
    int length = snprintf(line, sizeof line, "%s\n", text);
    if (length > 0 && length < (int)sizeof line)
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)length, &written, NULL);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        char line[64];
        snprintf(line, sizeof line, "no version info: %lu", GetLastError());
        writeLine(line);
        return 1;
    }
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block || !GetFileVersionInfoW(argv[1], 0, size, block)) return 1;

    VS_FIXEDFILEINFO* fixed;
    UINT fixedSize;
    char line[4096];
    if (VerQueryValueW(block, L"\\", (void**)&fixed, &fixedSize) && fixedSize >= sizeof *fixed) {
        snprintf(line, sizeof line, "fixed %u.%u.%u.%u %u.%u.%u.%u", (unsigned)HIWORD(fixed->dwFileVersionMS),
                 (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
                 (unsigned)LOWORD(fixed->dwFileVersionLS), (unsigned)HIWORD(fixed->dwProductVersionMS),
                 (unsigned)LOWORD(fixed->dwProductVersionMS), (unsigned)HIWORD(fixed->dwProductVersionLS),
                 (unsigned)LOWORD(fixed->dwProductVersionLS));
        writeLine(line);
    }
    WORD* translation;
    UINT translationSize;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &translationSize) ||
        translationSize < 4)
        return 1;
    for (int i = 2; i < argc; ++i) {
        wchar_t query[256];
        _snwprintf(query, 256, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], argv[i]);
        query[255] = 0;
        wchar_t* value;
        UINT length;
        char name[256], text[2048];
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, name, sizeof name, NULL, NULL);
        if (!VerQueryValueW(block, query, (void**)&value, &length)) {
            snprintf(line, sizeof line, "%s (missing)", name);
        } else {
            WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, NULL, NULL);
            snprintf(line, sizeof line, "%s=%s", name, text);
        }
        writeLine(line);
    }
    return 0;
}
