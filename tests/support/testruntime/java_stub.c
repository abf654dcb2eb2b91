/* Stand-in for a runtime's java.exe: answers "-version" on standard error
 * the way a real runtime does, as told by "testruntime.cfg" in its runtime
 * home (the directory above the executable's):
 *   stderr=<line>   a line to print (repeatable; printed in order)
 *   exit=<code>     the exit code (default 0)
 *   hang=1          never finish (for the caller's time-out)
 *   hold=<name>     answer only once a file of that name exists in the home
 *                   (a test holds the caller at the probe; 60 s at most)
 * Every start is appended to "testruntime.calls" in the same home. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void writeError(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

/* Like a real runtime: each option variable that is set announces itself first. */
static void announceOptionVariables(void) {
    static const char* const names[] = {"JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"};
    static const char* const prefixes[] = {"NOTE: Picked up ", "Picked up ", "Picked up "};
    char value[4096], line[4200];
    for (int i = 0; i < 3; ++i) {
        DWORD n = GetEnvironmentVariableA(names[i], value, sizeof value);
        if (n == 0 || n >= sizeof value) continue;
        snprintf(line, sizeof line, "%s%s: %s\r\n", prefixes[i], names[i], value);
        writeError(line);
    }
}

static void recordCall(const wchar_t* home) {
    wchar_t name[MAX_PATH + 32];
    _snwprintf(name, MAX_PATH + 32, L"%ls\\testruntime.calls", home);
    name[MAX_PATH + 31] = L'\0';
    FILE* calls = _wfopen(name, L"a");
    if (!calls) return;
    fprintf(calls, "%s\n", GetCommandLineA());
    fclose(calls);
}

int main(void) {
    /* Wide: a home outside the ANSI code page has no narrow name. */
    wchar_t home[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, home, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 3;
    wchar_t* cut = wcsrchr(home, L'\\');
    if (cut) *cut = L'\0';
    wcsncat(home, L"\\..", MAX_PATH - wcslen(home) - 1);
    recordCall(home);

    if (!strstr(GetCommandLineA(), " -version")) {
        writeError("testruntime: only -version is supported\r\n");
        return 2;
    }
    wchar_t configName[MAX_PATH + 32];
    _snwprintf(configName, MAX_PATH + 32, L"%ls\\testruntime.cfg", home);
    configName[MAX_PATH + 31] = L'\0';
    FILE* config = _wfopen(configName, L"r");
    if (!config) {
        writeError("testruntime: no testruntime.cfg\r\n");
        return 3;
    }
    int exitCode = 0, hang = 0;
    char line[1024], hold[MAX_PATH] = "";
    announceOptionVariables();
    while (fgets(line, sizeof line, config)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "stderr=", 7) == 0) {
            writeError(line + 7);
            writeError("\r\n");
        } else if (strncmp(line, "exit=", 5) == 0) {
            exitCode = atoi(line + 5);
        } else if (strcmp(line, "hang=1") == 0) {
            hang = 1;
        } else if (strncmp(line, "hold=", 5) == 0) {
            snprintf(hold, sizeof hold, "%s", line + 5);
        }
    }
    fclose(config);
    if (hold[0]) {
        wchar_t holdName[2 * MAX_PATH + 2];
        _snwprintf(holdName, 2 * MAX_PATH + 2, L"%ls\\%hs", home, hold);
        holdName[2 * MAX_PATH + 1] = L'\0';
        for (int i = 0; i < 3000 && GetFileAttributesW(holdName) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
    }
    if (hang) Sleep(INFINITE);
    return exitCode;
}
