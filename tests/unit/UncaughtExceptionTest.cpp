// An exception no one catches ends in the terminate handler, which makes it
// the fatal exit. At 32 bits most launcher units have no unwind tables, so
// one thrown below one of their frames cannot be caught even where a caller
// would; at 64 bits every frame has its table (the system unwinds by them).
#include <gtest/gtest.h>

#include <windows.h>

#include <new>
#include <stdexcept>

#include "base/Dialogs.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "launch/JavaVMLauncher.h"
#include "runtime/VariableExpansion.h"
#include "WithoutUnwindTables.h"

namespace {

#ifdef _WIN64
DWORD WINAPI throwingThread(LPVOID body) {
    callWithoutUnwindTables(reinterpret_cast<void (*)()>(body));
    return 0;
}
#endif

// Throws through a frame compiled as the launcher's units are, where nothing
// above catches: at 32 bits the frame itself stops it (the death test's own
// catch stays unreached), at 64 bits on a thread of its own.
void throwThroughALauncherFrame(void (*body)()) {
#ifdef _WIN64
    HANDLE thread = CreateThread(nullptr, 0, throwingThread, reinterpret_cast<LPVOID>(body), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    callWithoutUnwindTables(body);
#endif
}

TEST(UncaughtExceptionDeathTest, AFailedAllocationIsAFatalExit) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            endUncaughtExceptionsFatally();
            throwThroughALauncherFrame([] { throw std::bad_alloc(); });
        },
        testing::ExitedWithCode(1), "^Internal Error: out of memory");
}

TEST(UncaughtExceptionDeathTest, OtherExceptionsAreFatalToo) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            endUncaughtExceptionsFatally();
            throwThroughALauncherFrame([] { throw std::runtime_error("x"); });
        },
        testing::ExitedWithCode(1), "^Internal Error: exception");
}

#ifdef _WIN64
// x86-64 Windows takes a function without a table for a leaf: unwinding
// through one reads a wrong return address and goes astray. A function of
// each layer that the 32-bit build compiles without tables.
TEST(UnwindTables, LauncherFunctionsOfEveryLayerHaveThem) {
    const std::pair<const char*, const void*> functions[] = {
        {"base", reinterpret_cast<const void*>(&toNarrow)},
        {"runtime", reinterpret_cast<const void*>(&expandLauncherVariablesNarrow)},
        {"launch", reinterpret_cast<const void*>(&parseMemorySize)},
    };
    for (const auto& [layer, function] : functions) {
        DWORD64 imageBase = 0;
        EXPECT_NE(RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(function), &imageBase, nullptr), nullptr) << layer;
    }
}
#endif

}  // namespace
