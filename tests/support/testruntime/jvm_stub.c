/* Minimal stand-in for a runtime's jvm.dll: it loads, exports
 * JNI_CreateJavaVM under its plain name, and records what it saw in the file
 * named by FVN_TESTJVM_RECORD (one "name=value" line each):
 *   loaded=<this DLL's path>, PATH=..., cwd=..., _JAVA_OPTIONS=... on load;
 *   called=JNI_CreateJavaVM when the VM is asked for.
 * Creating the VM always fails with JNI_ERR, so a launch stops cleanly.
 * Built with FVN_TESTJVM_NO_ENTRY it exports nothing. */
#include <windows.h>

#include <stdio.h>

#ifdef _WIN64
#define JNICALL
#else
#define JNICALL __stdcall
#endif

static HMODULE self;

static void record(const wchar_t* name, const wchar_t* value) {
    wchar_t file[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"FVN_TESTJVM_RECORD", file, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) return;
    static char line[70000];
    int length = WideCharToMultiByte(CP_UTF8, 0, name, -1, line, sizeof line, NULL, NULL);
    if (length > 0) {
        line[length - 1] = '=';
        int rest = WideCharToMultiByte(CP_UTF8, 0, value, -1, line + length, sizeof line - length - 1, NULL, NULL);
        if (rest > 0) {
            line[length + rest - 1] = '\n';
            DWORD written;
            WriteFile(out, line, (DWORD)(length + rest), &written, NULL);
        }
    }
    CloseHandle(out);
}

static void recordVariable(const wchar_t* name) {
    static wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    record(name, n > 0 && n < 32768 ? value : L"<unset>");
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    self = instance;
    wchar_t text[MAX_PATH];
    DWORD n = GetModuleFileNameW(instance, text, MAX_PATH);
    record(L"loaded", n > 0 && n < MAX_PATH ? text : L"?");
    recordVariable(L"PATH");
    n = GetCurrentDirectoryW(MAX_PATH, text);
    record(L"cwd", n > 0 && n < MAX_PATH ? text : L"?");
    recordVariable(L"_JAVA_OPTIONS");
    return TRUE;
}

#ifndef FVN_TESTJVM_NO_ENTRY
__declspec(dllexport) long JNICALL JNI_CreateJavaVM(void** vm, void** env, void* args) {
    record(L"called", L"JNI_CreateJavaVM");
    if (vm) *vm = NULL;
    if (env) *env = NULL;
    return -1;
}
#endif
