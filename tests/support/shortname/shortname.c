/* shortname.exe PATH...: the 8.3 form Windows gives each path, one UTF-8 line
   each ("-" when it has none), for tests that must not guess Wine's names. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

int main(void) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        wchar_t path[32768];
        char line[3 * 32768 + 2];
        DWORD length = GetShortPathNameW(args[i], path, 32768);
        int n = length == 0 || length >= 32768 ? 0 : WideCharToMultiByte(CP_UTF8, 0, path, (int)length, line, sizeof line - 2, NULL, NULL);
        if (n == 0) line[n++] = '-';
        line[n++] = '\n';
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
    }
    return 0;
}
