/*
 * Runs launcher placeholders and environment references through the wide and the narrow expansion
 * and expects the same text from both. The fixture first sets what they draw on: the extraction
 * directory, the Java home and a few environment variables, all of it state of the whole process.
 * A table then supplies input and result, and text that matches nothing has to come through
 * unchanged.
 */
#include <gtest/gtest.h>

#include "runtime/RuntimeState.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "base/TextFormat.h"
#include "runtime/VariableExpansion.h"

namespace {

class Expansion : public testing::Test {
protected:
    void SetUp() override {
        launcher.extractionDirectory = "C:\\temp\\mkr1.tmp_dir5";
        setJvmHome("C:\\jre\\bin\\java.exe", "1.8.0_201");
        SetEnvironmentVariableW(L"FVN_T_A", L"alpha");
        SetEnvironmentVariableW(L"fvn_t_lower", L"low");
        SetEnvironmentVariableW(L"FVN_T_NESTED", L"${launcher:sys.jvmHome}");
    }
    void TearDown() override { launcher.extractionDirectory.clear(); }
};

// name becomes part of the test's name, where gtest accepts only letters, digits and underscores.
struct Case {
    const char* name;
    const wchar_t* text;
    std::wstring expected;  // "<exe>" stands for the executable's directory
};

std::wstring withExeDir(std::wstring text, const std::wstring& exeDir) {
    // 5 is the length of the marker. The loop ends because a Windows directory name cannot contain
    // < or >, so a replacement never brings in a new marker.
    for (size_t at; (at = text.find(L"<exe>")) != std::wstring::npos;) text.replace(at, 5, exeDir);
    return text;
}

class ExpansionTable : public Expansion, public testing::WithParamInterface<Case> {};

TEST_P(ExpansionTable, WideAndNarrowAgree) {
    std::wstring wide = GetParam().text;
    expandLauncherVariables(wide, false);
    EXPECT_EQ(wide, withExeDir(GetParam().expected, executableDirectoryWide()));

    bool clean = false;
    std::string narrow = toNarrow(GetParam().text, &clean);
    expandLauncherVariablesNarrow(narrow);
    EXPECT_EQ(narrowToWide(narrow), withExeDir(GetParam().expected, narrowToWide(executableDirectory())));
}

// An environment name matches as the variable is spelled or in all capitals: for fvn_t_lower both
// ${fvn_t_lower} and ${FVN_T_LOWER} give low, while ${Fvn_T_Lower} stays.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpansionTable,
    testing::Values(
        Case{"ExeDirFollowedByLetters", L"%FERROVANE_EXEDIR%lib", L"<exe>lib"},
        Case{"EveryFormOfTheExeDir", L"%MOKRU_EXEDIR%|${MOKRU_EXEDIR}|${FERROVANE_EXEDIR}|${launcher:sys.launcherDirectory}",
             L"<exe>|<exe>|<exe>|<exe>"},
        Case{"ThreeOccurrences", L"${FERROVANE_TEMPDIR}a${FERROVANE_TEMPDIR}b${FERROVANE_TEMPDIR}",
             L"C:\\temp\\mkr1.tmp_dir5aC:\\temp\\mkr1.tmp_dir5bC:\\temp\\mkr1.tmp_dir5"},
        Case{"SeparatorAndJvmHome", L"%MOKRU_PATHLIST_SEPARATOR%${launcher:sys.pathlistSeparator}%FERROVANE_JVM_HOME%",
             L";;C:\\jre\\bin\\.."},
        Case{"EnvironmentAsWrittenAndUpperCase", L"${FVN_T_A}/${fvn_t_lower}/${FVN_T_LOWER}/${Fvn_T_Lower}",
             L"alpha/low/low/${Fvn_T_Lower}"},
        Case{"PercentFormIsNoEnvironmentReference", L"%FVN_T_A%", L"%FVN_T_A%"},
        Case{"BuiltInsRunBeforeEnvironment", L"${FVN_T_NESTED}", L"${launcher:sys.jvmHome}"},
        Case{"UnknownPlaceholderStays", L"${launcher:sys.nothing}", L"${launcher:sys.nothing}"},
        Case{"UndefinedVariableStays", L"-Dx=${FVN_T_UNDEFINED}", L"-Dx=${FVN_T_UNDEFINED}"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Only the file name gives way to "..", so bin stays in the result. The second call shows that a
// later home displaces the earlier one.
TEST(JvmHome, FromJavaExecutable) {
    setJvmHome("C:\\jre\\bin\\javaw.exe", "11");
    EXPECT_EQ(getJvmHome(), "C:\\jre\\bin\\..");
    setJvmHome("C:\\jdk\\bin\\java.exe", "17");
    EXPECT_EQ(getJvmHome(), "C:\\jdk\\bin\\..");
    EXPECT_EQ(getJvmVersion(), "17");
}

// The value brings back the very text it replaced; scanning the result again would find it each
// time and add another x without end.
TEST_F(Expansion, ValueHoldingItsOwnPlaceholderIsNotExpandedAgain) {
    SetEnvironmentVariableW(L"fvn_t_self", L"x${fvn_t_self}");
    std::wstring text = L"${fvn_t_self}";
    expandLauncherVariables(text, false);
    EXPECT_EQ(text, L"x${fvn_t_self}");
}

}  // namespace
