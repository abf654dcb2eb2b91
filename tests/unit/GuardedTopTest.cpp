// Nothing else catches C++ exceptions in the launcher: the entry's and the
// driver thread's bodies end through the fatal path instead of aborting.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "base/Dialogs.h"
#include "base/LauncherState.h"

namespace {

TEST(GuardedTop, PassesTheResultThrough) {
    EXPECT_EQ(guardedTop([] { return 42; }), 42);
}

TEST(GuardedTopDeathTest, AFailedAllocationIsAFatalExit) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            guardedTop([]() -> int { throw std::bad_alloc(); });
        },
        testing::ExitedWithCode(1), "^Internal Error: out of memory");
}

TEST(GuardedTopDeathTest, OtherExceptionsAreFatalToo) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            guardedTop([]() -> int { throw std::runtime_error("x"); });
        },
        testing::ExitedWithCode(1), "^Internal Error: exception");
}

}  // namespace
