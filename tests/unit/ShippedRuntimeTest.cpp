#include <gtest/gtest.h>

#include "base/LauncherState.h"
#include "runtime/ShippedRuntime.h"
#include "startup/RunEnd.h"

namespace {

// No runtime in "jre" and none on the machine: a fatal end whose text depends
// on where the temporary directory came from.
TEST(ShippedRuntime, NoRuntimeAtAllEndsWithTheRightText) {
    std::optional<RunEnd> strict = endForShippedRuntime(useShippedRuntime(), false);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->notice, RunEnd::Notice::text);
    EXPECT_EQ(strict->text.rfind(L"Could not use bundled JRE. Please send this log file to your software vendor:", 0), 0u);
    std::optional<RunEnd> relaxed = endForShippedRuntime(useShippedRuntime(), true);
    ASSERT_TRUE(relaxed);
    EXPECT_EQ(relaxed->notice, RunEnd::Notice::message);
    EXPECT_EQ(relaxed->key, 1015);
}

}  // namespace
