// Native of Win32Exec: starts a program and returns without waiting for it.
#include <windows.h>

#include <vector>

#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"

PLATFORM_NATIVE(jint, Win32Exec, launch0)(JNIEnv* env, jclass, jstring application, jstring commandLine) {
    return nativeBoundary<jint>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> jint {
        // The application name may be absent, the command line not.
        if (!commandLine) return ERROR_INVALID_PARAMETER;
        std::unique_ptr<wchar_t[]> program, line;
        if (!wideArgument(env, application, program) || !wideArgument(env, commandLine, line))
            return ERROR_NOT_ENOUGH_MEMORY;
        // CreateProcessW may write into the command line: it gets its own copy.
        std::vector<wchar_t> writableLine(line.get(), line.get() + wcslen(line.get()) + 1);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(program.get(), writableLine.data(), nullptr, nullptr, FALSE,
                            NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &started))
            return static_cast<jint>(GetLastError());
        Handle thread(started.hThread), process(started.hProcess);  // not waited for
        return 0;
    });
}
