#include <gtest/gtest.h>

#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "runtime/ShippedRuntime.h"
#include "startup/InstallationDriver.h"

namespace {

struct FallbackCase {
    const char* name;
    bool tempDirRelaxed;
    const char* output;  // what the end of the process shows on stderr
};

class ShippedRuntimeDeathTest : public testing::TestWithParam<FallbackCase> {};

// No runtime in "jre" and none on the machine: the text depends on where the
// temporary directory came from (message 1015 is empty here, no store is read).
TEST_P(ShippedRuntimeDeathTest, NoRuntimeAtAllEndsWithTheRightText) {
    EXPECT_EXIT(
        {
            launcher.guiErrors = false;
            startLog(tempDirectoryWide(), modulePathWide());  // as the entry does: the text names the log
            endUnlessShippedRuntimeUsable(useShippedRuntime(), GetParam().tempDirRelaxed);
        },
        testing::ExitedWithCode(1), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShippedRuntimeDeathTest,
    testing::Values(FallbackCase{"StrictTempDirectory", false,
                                 "^Could not use bundled JRE\\. Please send this log file to your software vendor:"},
                    FallbackCase{"RelaxedTempDirectory", true, "^\\s*Log: "}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

}  // namespace
