/*
 * Sends text to the attached console's output handle when there is one, otherwise through the C
 * runtime's stdout, and flushes either way.
 */
#include "base/Console.h"

#include <windows.h>

#include <cstdio>

#include "base/LauncherState.h"

void writeStdout(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (launcher.consoleAttached && out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        FlushFileBuffers(out);
        return;
    }
    fputs(text.c_str(), stdout);
    fflush(stdout);
}
