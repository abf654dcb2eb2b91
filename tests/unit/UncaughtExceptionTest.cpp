// Most launcher units have no unwind tables: an exception thrown below one of
// their frames cannot be caught and ends in the terminate handler, which
// makes it the fatal exit.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "base/Dialogs.h"
#include "base/LauncherState.h"
#include "WithoutUnwindTables.h"

namespace {

TEST(UncaughtExceptionDeathTest, AFailedAllocationIsAFatalExit) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            endUncaughtExceptionsFatally();
            callWithoutUnwindTables([] { throw std::bad_alloc(); });
        },
        testing::ExitedWithCode(1), "^Internal Error: out of memory");
}

TEST(UncaughtExceptionDeathTest, OtherExceptionsAreFatalToo) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            endUncaughtExceptionsFatally();
            callWithoutUnwindTables([] { throw std::runtime_error("x"); });
        },
        testing::ExitedWithCode(1), "^Internal Error: exception");
}

}  // namespace
