// Native registration and the natives' helpers against the test VM: each
// test loads its own copy of the VM library, so every test has a fresh VM.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BuildTree.h"
#include "base/SystemLibrary.h"
#include "natives/NativeRegistration.h"

namespace {

std::wstring tempPath(const std::wstring& name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

// Cuts each wide character to one char without a code page, so only ASCII text comes through
// unchanged.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Global because the logger is a plain function pointer with no context argument; createVm empties
// it, so each test sees only its own messages.
std::vector<std::string> logged;

void recordingLogger(const wchar_t* format, ...) {
    wchar_t text[2000];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 2000, format, args);
    va_end(args);
    logged.push_back(narrow(text));
}

const std::string package = "com/ferrovane/runtime/installer/platform/win32/";

// Fixture whose createVm must run before any other use of env, natives or trace. The VM's options
// are chosen per test, which is why creation is not in SetUp. Tests then drive the VM through env
// and read what it recorded with traceText.
class VmTest : public testing::Test {
protected:
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    HMODULE natives = nullptr;
    std::wstring trace;

    // A fresh copy of the VM library per test and run: its state starts
    // empty, and a copy still loaded by an earlier repetition stays untouched.
    void createVm(std::vector<std::string> options) {
        // Counts across all tests of the process. Nothing unloads a copy, so a repeated test needs
        // a new file name, such as testvm_JavaStringToWide_4120_2.dll for the second VM of process
        // 4120.
        static int runs = 0;
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        name += "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++runs);
        std::wstring copy = tempPath(L"testvm_" + std::wstring(name.begin(), name.end()) + L".dll");
        ASSERT_TRUE(CopyFileW(buildPath(L"tests/support/testvm/jvm.dll").c_str(), copy.c_str(), FALSE));
        trace = copy + L".trace";
        // A process ID can come round again; lines left from an older run would upset the checks
        // that some text is absent from the trace.
        DeleteFileW(trace.c_str());
        // Set before the library is loaded, so that the name is in place whenever the VM looks for
        // it.
        SetEnvironmentVariableW(L"FVN_TESTVM_TRACE", trace.c_str());
        HMODULE library = LoadLibraryW(copy.c_str());
        ASSERT_NE(library, nullptr);
        auto create = moduleFunction<jint(JNICALL*)(JavaVM**, void**, void*)>(library, "JNI_CreateJavaVM");
        ASSERT_NE(create, nullptr);
        std::vector<JavaVMOption> vmOptions;
        // JavaVMOption holds a plain char pointer into the strings of options, so these must stay
        // alive and unchanged until the create call returns.
        for (std::string& o : options) vmOptions.push_back(JavaVMOption{&o[0], nullptr});
        JavaVMInitArgs args{JNI_VERSION_1_2, static_cast<jint>(vmOptions.size()), vmOptions.data(), JNI_TRUE};
        ASSERT_EQ(create(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);
        natives = LoadLibraryW(buildPath(L"tests/support/testvm/testnatives.dll").c_str());
        ASSERT_NE(natives, nullptr);
        logged.clear();
    }

    // Reads the file from its start on each call, so a result covers everything recorded since
    // createVm, not just the latest step.
    std::string traceText() {
        std::ifstream in(narrow(trace));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The class path option of a script file with these commands.
    static std::string scriptOption(const char* commands) {
        // Call this while building the list for createVm, since the path travels as a VM option.
        // The temporary stream closes at the end of its statement, so the commands are on disk
        // before the VM starts, and opening it replaces the script of an earlier run.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::wstring script = tempPath(L"testvm_" + std::wstring(name.begin(), name.end()) + L".jar");
        std::ofstream(narrow(script)) << "#!testvm\n" << commands;
        return "-Djava.class.path=" + narrow(script);
    }

    // main of the launcher class, which runs the script on the class path.
    void runMain() {
        LocalRef<jclass> cls(env, env->FindClass("com/mokru/runtime/WinLauncher"));
        jmethodID main = env->GetStaticMethodID(cls.get(), "main", "([Ljava/lang/String;)V");
        LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
        LocalRef<jobjectArray> args(env, env->NewObjectArray(0, stringClass.get(), nullptr));
        env->CallStaticVoidMethod(cls.get(), main, args.get());
    }

    // Calls through the VM, so it reaches whatever function registration bound. The results
    // expected for non-null strings fit ten times the first length plus the second: "abc" and "de"
    // give 32, and five characters with two give 52.
    jint callCompare(const wchar_t* first, const wchar_t* second) {
        LocalRef<jclass> cls(env, env->FindClass((package + "FileVersion").c_str()));
        jmethodID compare = env->GetStaticMethodID(cls.get(), "compare0", "(Ljava/lang/String;Ljava/lang/String;)I");
        LocalRef<jstring> a = newJavaString(env, first), b = newJavaString(env, second);
        return env->CallStaticIntMethod(cls.get(), compare, a.get(), b.get());
    }
};

// FileVersion comes first in the table and is complete; FolderInfo lacks one export. Registration
// then returns false, keeps FileVersion bound and registers none of FolderInfo's methods, even
// those whose export is there.
TEST_F(VmTest, RegistrationBindsWholeClassesAndStopsAtTheFirstMissingExport) {
    createVm({});
    EXPECT_FALSE(registerNatives(env, natives, recordingLogger));
    EXPECT_EQ(logged, std::vector<std::string>{"did not find Java_com_ferrovane_runtime_installer_platform_win32_FolderInfo_"
                                               "getPathFromRegistry0"});
    // Unlike a missing class, a missing export leaves no exception pending, so the JNI calls in
    // callCompare are allowed right away.
    EXPECT_FALSE(env->ExceptionCheck());
    // FileVersion is bound: its native runs with the strings the VM passes.
    EXPECT_EQ(callCompare(L"h\u00e9llo", L"de"), 52);
    EXPECT_FALSE(env->ExceptionCheck());
    std::string t = traceText();
    EXPECT_NE(t.find("\"event\":\"RegisterNatives\",\"class\":\"com/ferrovane/runtime/installer/platform/win32/FileVersion\""),
              std::string::npos);
    EXPECT_EQ(t.find("platform/win32/FolderInfo\",\"methods\""), std::string::npos) << "nothing of FolderInfo registered";
    EXPECT_EQ(t.find("violation"), std::string::npos) << t;
}

// Hiding a bare class name makes its lookup fail. The exception stays for the caller, who must
// clear or report it before making most other JNI calls.
TEST_F(VmTest, MissingClassIsNamedAndItsExceptionLeftPending) {
    createVm({"-Dtestvm.hide=" + package + "FileVersion"});
    EXPECT_FALSE(registerNatives(env, natives, recordingLogger));
    EXPECT_EQ(logged, std::vector<std::string>{"could not load class " + package + "FileVersion"});
    EXPECT_TRUE(env->ExceptionCheck());
    env->ExceptionClear();
}

// Only the method is hidden here, so the class loads and it is RegisterNatives that fails; its
// result, -1 (JNI_ERR), ends up in the message.
TEST_F(VmTest, RefusedRegistrationReportsTheResult) {
    createVm({"-Dtestvm.hide=" + package + "FileVersion.compare0"});
    EXPECT_FALSE(registerNatives(env, natives, recordingLogger));
    EXPECT_EQ(logged, std::vector<std::string>{"register " + package + "FileVersion failed -1"});
    env->ExceptionClear();
}

// A null string gives a null pointer while an empty one gives a buffer holding just the
// terminator, so callers can tell them apart.
TEST_F(VmTest, JavaStringToWide) {
    createVm({});
    EXPECT_EQ(javaStringToWide(env, nullptr), nullptr);
    LocalRef<jstring> empty = newJavaString(env, L"");
    std::unique_ptr<wchar_t[]> emptyCopy = javaStringToWide(env, empty.get());
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy[0], L'\0');
    // The euro sign lies outside Latin-1, so a copy that kept only the low byte of each character
    // would fail here.
    std::wstring text = L"C:\\Programme\\\u00c4\u20ac\\x";
    LocalRef<jstring> s = newJavaString(env, text);
    EXPECT_EQ(std::wstring(javaStringToWide(env, s.get()).get()), text);
    // release() gives up ownership first; otherwise the LocalRef destructor would delete the same
    // reference again.
    env->DeleteLocalRef(s.release());
    EXPECT_EQ(traceText().find("violation"), std::string::npos) << "every buffer released, no misuse";
}

// The script's "native" command calls what registration bound.
TEST_F(VmTest, ScriptCallsRegisteredNatives) {
    // Each command names class, method, descriptor and arguments. Quotes keep "de f" together as
    // one argument of four characters, hence the result 34, and the bare word null passes a null
    // reference, which gives -1.
    createVm({scriptOption("native FileVersion compare0 (Ljava/lang/String;Ljava/lang/String;)I abc \"de f\"\n"
                           "native FileVersion compare0 (Ljava/lang/String;Ljava/lang/String;)I null x\n"
                           "native FolderInfo getSpecialFolder0 (IZ)Ljava/lang/String; 5 true\n")});
    registerNatives(env, natives, recordingLogger);
    runMain();
    EXPECT_FALSE(env->ExceptionCheck());
    std::string t = traceText();
    EXPECT_NE(t.find("\"text\":\"result: 34\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"text\":\"result: -1\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"text\":\"native not registered: " + package + "FolderInfo.getSpecialFolder0(IZ)Ljava/lang/String;\""),
              std::string::npos)
        << t;
}

// With testvm.bindExports the natives of a class that registration did not
// reach are bound from the library's exports on their first call.
TEST_F(VmTest, ScriptBindsUnregisteredNativesFromTheExports) {
    // The three commands cover the three outcomes: compare0 was registered, getSpecialFolder0 is
    // only exported and gets bound on its call, and getWindowsDirectory0 is found neither way and
    // is reported.
    createVm({scriptOption("native FileVersion compare0 (Ljava/lang/String;Ljava/lang/String;)I abc de\n"
                           "native FolderInfo getSpecialFolder0 (IZ)Ljava/lang/String; 5 true\n"
                           "native FolderInfo getWindowsDirectory0 ()Ljava/lang/String;\n"),
              "-Dtestvm.bindExports=true",
              "-Dtestvm.exportModule=" + narrow(buildPath(L"tests/support/testvm/testnatives.dll"))});
    EXPECT_FALSE(registerNatives(env, natives, recordingLogger));
    runMain();
    std::string t = traceText();
    EXPECT_NE(t.find("\"method\":\"compare0\",\"descriptor\":\"(Ljava/lang/String;Ljava/lang/String;)I\",\"binding\":"
                     "\"RegisterNatives\",\"thread\":\"main\",\"args\":[\"abc\",\"de\"],\"result\":32}"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\"binding\":\"exports\",\"thread\":\"main\",\"args\":[5,true],\"result\":\"folder 5 created\"}"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\"text\":\"native not registered: " + package + "FolderInfo.getWindowsDirectory0()Ljava/lang/String;\""),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("violation"), std::string::npos) << t;
}

// The test VM is as strict as JNI itself.
TEST_F(VmTest, TestVmReportsCallsWithAPendingException) {
    // The second FindClass runs on purpose while the first one's exception is pending, which JNI
    // forbids. That the trace then shows a violation gives meaning to the other tests that expect
    // none.
    createVm({});
    LocalRef<jclass> missing(env, env->FindClass("com/example/Missing"));
    EXPECT_FALSE(missing);
    LocalRef<jclass> other(env, env->FindClass("java/lang/String"));
    env->ExceptionClear();
    EXPECT_NE(traceText().find("\"event\":\"violation\",\"function\":\"FindClass\""), std::string::npos);
}

TEST(ShellFunctions, AreFoundAndRun) {
    EXPECT_TRUE(ensureShellFunctions());
    shellChangeNotify(0x08000000 /* SHCNE_ASSOCCHANGED */, 0, nullptr, nullptr);
    HINSTANCE result = shellExecute(nullptr, L"open", L"cmd.exe", L"/c exit 0", nullptr, SW_HIDE);
    // ShellExecute returns a number dressed as a handle: values above 32 mean success, lower ones
    // are error codes.
    EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
}

struct BytesCase {
    const char* descriptor;
    int bytes;
};

class ArgumentBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(ArgumentBytes, FollowTheStdcallRule) { EXPECT_EQ(nativeArgumentBytes(GetParam().descriptor), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentBytes,
    testing::Values(BytesCase{"()V", 8}, BytesCase{"(J)V", 16}, BytesCase{"([IZI)I", 20},
                    BytesCase{"(ZZZZZ)[Lcom/ferrovane/runtime/installer/platform/win32/ObjectPicker$Result;", 28},
                    BytesCase{"(Ljava/lang/String;ZZZZZILjava/lang/String;)Z", 40},
                    BytesCase{"(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I", 52},
                    BytesCase{"(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;"
                              "[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;",
                              68}));

TEST(NativeNames, ExportAndJniNameOfATableRow) {
    const NativeClass& first = nativeClasses().front();
    EXPECT_EQ(nativeJniName(first.name, first.methods[0]), "Java_com_ferrovane_runtime_installer_platform_win32_FileVersion_compare0");
#ifdef _WIN64
    EXPECT_EQ(nativeExportName(first.name, first.methods[0]), nativeJniName(first.name, first.methods[0]));
#else
    // The suffix is the argument size: 8 bytes for the two hidden pointers plus 4 for each of the
    // two strings makes 16. The 64-bit branch expects no decoration.
    EXPECT_EQ(nativeExportName(first.name, first.methods[0]),
              "_Java_com_ferrovane_runtime_installer_platform_win32_FileVersion_compare0@16");
#endif
    // The totals guard against rows lost by accident; adding or removing a native means changing
    // them too.
    size_t methods = 0;
    for (const NativeClass& c : nativeClasses()) methods += c.methods.size();
    EXPECT_EQ(nativeClasses().size(), 16u);
    EXPECT_EQ(methods, 82u);
}

}  // namespace
