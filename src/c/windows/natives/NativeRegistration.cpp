/*
 * Binds native methods of Java classes to functions exported by one module, and also converts
 * strings and wraps two shell functions. registerNatives walks the table of nativeClasses; for
 * each class registerClassNatives looks the Java class up, derives every method's export name with
 * nativeExportName, finds its address and hands all of them to the VM together. On 32-bit Windows
 * that name also depends on the method's descriptor. The shell wrappers go through
 * ensureShellFunctions, which loads certain libraries before shell32 is used.
 */
#include "natives/NativeRegistration.h"

#include <new>

#include "base/SystemLibrary.h"

namespace {

namespace shell {
const SystemFunction<void(WINAPI*)(LONG, UINT, LPCVOID, LPCVOID)> changeNotify{L"shell32.dll", "SHChangeNotify"};
const SystemFunction<HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT)> execute{L"shell32.dll",
                                                                                             "ShellExecuteW"};
}  // namespace shell
bool librariesPreloaded = false;

bool registerClassNatives(JNIEnv* env, HMODULE module, NativeErrorLogger logger, const NativeClass& nativeClass) {
    // No separator is added here, so platformPackage must end in a slash, the form FindClass
    // expects.
    std::string className = std::string(platformPackage) + nativeClass.name;
    LocalRef<jclass> cls(env, env->FindClass(className.c_str()));
    if (!cls) {
        logger(L"could not load class %S", className.c_str());
        return false;
    }
    std::vector<JNINativeMethod> methods;
    for (const NativeMethod& method : nativeClass.methods) {
        // Every address is found before the one RegisterNatives call, so a missing export leaves
        // this class with no method bound rather than some.
        FARPROC entry = GetProcAddress(module, nativeExportName(nativeClass.name, method).c_str());
        if (!entry) {
            logger(L"did not find %S", nativeJniName(nativeClass.name, method).c_str());
            return false;
        }
        methods.push_back(JNINativeMethod{const_cast<char*>(method.name), const_cast<char*>(method.descriptor),
                                          reinterpret_cast<void*>(entry)});
    }
    jint result = env->RegisterNatives(cls.get(), methods.data(), static_cast<jint>(methods.size()));
    if (result != 0) {
        logger(L"register %S failed %d", className.c_str(), static_cast<int>(result));
        return false;
    }
    return true;
}

}  // namespace

// The name and descriptor in each row must match the Java declaration exactly: the VM rejects an
// unknown pair, and the 32-bit export name takes its byte count from the descriptor. A new row
// also needs an exported function, otherwise registration stops there and classes further down
// stay unbound. The table is built on the first call and lives until the process ends, so the
// returned reference and its strings can be kept.
const std::vector<NativeClass>& nativeClasses() {
    static const std::vector<NativeClass> classes = {
        {"FileVersion",
         {{"compare0", "(Ljava/lang/String;Ljava/lang/String;)I"}}},
        {"FolderInfo",
         {{"getSpecialFolder0", "(IZ)Ljava/lang/String;"},
          {"getPathFromRegistry0", "(Ljava/lang/String;)Ljava/lang/String;"},
          {"getWindowsDirectory0", "()Ljava/lang/String;"},
          {"getSystemDirectory0", "()Ljava/lang/String;"},
          {"getDriveType0", "(Ljava/lang/String;)I"},
          {"getShortPathName0", "(Ljava/lang/String;)Ljava/lang/String;"},
          {"getUniversalPathName0", "(Ljava/lang/String;)Ljava/lang/String;"}}},
        {"Misc",
         {{"reboot0", "()V"},
          {"getRunningModules0", "(Z)[Ljava/lang/String;"},
          {"getEnvVarPairs0", "()[Ljava/lang/String;"},
          {"broadcastSettingChange0", "()V"},
          {"getPhysicalMemory0", "()J"},
          {"getFreeDiskSpace0", "(Ljava/lang/String;)J"},
          {"moveWithDelayUntilReboot0", "(Ljava/lang/String;Ljava/lang/String;)Z"},
          {"toFront0", "()V"},
          {"terminateProcesses0", "([IZI)I"},
          {"getWindowTitle0", "(I)Ljava/lang/String;"},
          {"setForegroundWindow0", "(J)V"},
          {"getTopLevelWindows0", "(Ljava/lang/Class;I)[Lcom/ferrovane/api/windows/WindowInfo;"},
          {"getPidFromHandle0", "(J)I"}}},
        {"ObjectPicker",
         {{"show0", "(ZZZZZ)[Lcom/ferrovane/runtime/installer/platform/win32/ObjectPicker$Result;"}}},
        {"ShellLink",
         {{"createWide0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZLjava/lang/String;I)Z"},
          {"changeNotify0", "([B[B)Z"},
          {"initialize0", "()Z"},
          {"uninitialize", "()Z"}}},
        {"VistaFileChooser",
         {{"initialize0", "()V"},
          {"displayDialog0", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;"}}},
        {"VistaTaskDialog",
         {{"show0", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"},
          {"init0", "()V"}}},
        {"Win32CommunicationBackend",
         {{"getInvalidHandle0", "()J"},
          {"createListener0", "(Ljava/lang/String;)J"},
          {"readDataBlock0", "(J)[B"},
          {"writeDataBlock0", "(J[B)Z"},
          {"connectClient0", "(Ljava/lang/String;)J"},
          {"connectNamedPipe0", "(J)Z"},
          {"disconnectNamedPipe0", "(J)V"},
          {"closeHandle0", "(J)V"},
          {"isProcessAlive0", "(I)Z"},
          {"getCurrentProcessId0", "()I"}}},
        {"Win32Proxy",
         {{"getIEConfig0", "([Ljava/lang/String;)I"},
          {"getDefaultConfig0", "([Ljava/lang/String;)I"},
          {"getAutoProxyConfig0", "([Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZ)J"},
          {"loadFunctions0", "()Z"}}},
        {"Win32UserInfo",
         {{"isMemberOfGroup0", "(I)Z"},
          {"executeElevated0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z"},
          {"getElevationType0", "()I"},
          {"addUser0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/lang/String;"},
          {"deleteUser0", "(Ljava/lang/String;Ljava/lang/String;)I"},
          {"deleteLocalGroup0", "(Ljava/lang/String;Ljava/lang/String;)I"},
          {"getAccountName0", "(Ljava/lang/String;Z)Ljava/lang/String;"},
          {"getUserProfileDirectory0", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"},
          {"getUserSid0", "()Ljava/lang/String;"},
          {"setLsaAccountRight0", "(Ljava/lang/String;Ljava/lang/String;Z)Z"}}},
        {"WinGuiHelper",
         {{"getPeer0", "(Ljava/awt/Window;Ljava/lang/Class;)Ljava/lang/Object;"},
          {"getHwnd0", "(Ljava/lang/Object;Ljava/lang/reflect/Method;)J"}}},
        {"ACLHandling",
         {{"addACE", "(Ljava/lang/String;ZZZZZILjava/lang/String;)Z"}}},
        {"Registry",
         {{"keyExists0", "(ILjava/lang/String;I)Z"},
          {"createKey0", "(ILjava/lang/String;I)Z"},
          {"getValue0", "(ILjava/lang/String;Ljava/lang/String;I)Ljava/lang/Object;"},
          {"setValue0", "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/Object;II)Z"},
          {"deleteValue0", "(ILjava/lang/String;Ljava/lang/String;I)V"},
          {"deleteKey0", "(ILjava/lang/String;ZI)V"},
          {"saveKey0", "(ILjava/lang/String;Ljava/lang/String;I)Z"},
          {"restoreKey0", "(ILjava/lang/String;Ljava/lang/String;I)Z"},
          {"enumSubKeys0", "(ILjava/lang/String;I)[Ljava/lang/String;"},
          {"enumValues0", "(ILjava/lang/String;I)[Ljava/lang/String;"},
          {"changeNotifyAssociations0", "()V"}}},
        {"Win32Exec",
         {{"launch0", "(Ljava/lang/String;Ljava/lang/String;)I"}}},
        {"Win32Handle",
         {{"list0", "()[Ljava/lang/Object;"},
          {"close0", "(I)Z"},
          {"getDeviceName0", "(Ljava/lang/String;)Ljava/lang/String;"}}},
        {"Win32Services",
         {{"installService0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
          {"changeServiceConfig0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"},
          {"setRestartServiceConfig0", "(Ljava/lang/String;ZIII)I"},
          {"setDelayedAutoStart0", "(Ljava/lang/String;Z)I"},
          {"stopService0", "(Ljava/lang/String;I)I"},
          {"startService0", "(Ljava/lang/String;[Ljava/lang/String;)I"},
          {"uninstallService0", "(Ljava/lang/String;)I"},
          {"queryStatus0", "(Ljava/lang/String;)I"},
          {"getStartType0", "(Ljava/lang/String;)I"},
          {"getServiceBinary0", "(Ljava/lang/String;)Ljava/lang/String;"}}},
    };
    return classes;
}

// Size of the arguments on the 32-bit stack, as the stdcall name suffix needs it. It starts at 8
// for the JNIEnv pointer and the class or object reference that a native receives first. "([IZI)I"
// gives 8 + 4 for the array + 4 + 4 = 20; "(J)V" gives 8 + 8 = 16. The walk stops at the closing
// bracket, so the return type does not count.
int nativeArgumentBytes(const char* descriptor) {
    int bytes = 8;
    for (const char* p = descriptor + 1; *p && *p != ')'; ++p) {
        // A long or double takes two 4-byte slots. The test must come before the brackets are
        // skipped: "[J" is a reference and counts 4.
        if (*p == 'J' || *p == 'D') {
            bytes += 8;
            continue;
        }
        bytes += 4;
        while (*p == '[') ++p;
        // A class name is passed over up to its semicolon, or its letters would count as further
        // arguments.
        if (*p == 'L')
            while (*p && *p != ';') ++p;
    }
    return bytes;
}

// Only slashes are replaced. JNI's escapes, such as _1 for an underscore, are not produced, so a
// method name containing one would not match its standard JNI name.
std::string nativeJniName(const char* className, const NativeMethod& method) {
    std::string name = std::string("Java_") + platformPackage + className + "_" + method.name;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

std::string nativeExportName(const char* className, const NativeMethod& method) {
#ifdef _WIN64
    return nativeJniName(className, method);
#else
    // The stdcall decoration: terminateProcesses0 of Misc, with its 20 argument bytes, ends in
    // "Misc_terminateProcesses0@20".
    return "_" + nativeJniName(className, method) + "@" + std::to_string(nativeArgumentBytes(method.descriptor));
#endif
}

// Stops at the first class that fails and gives false; classes registered before it stay bound.
// registerClassNatives has then passed the reason to the logger.
extern "C" JNIEXPORT jboolean registerNatives(JNIEnv* env, HMODULE module, NativeErrorLogger logger) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        for (const NativeClass& nativeClass : nativeClasses())
            if (!registerClassNatives(env, module, logger, nativeClass)) return JNI_FALSE;
        return JNI_TRUE;
    });
}

// The cast relies on wchar_t and jchar both being 16-bit UTF-16 units on Windows. The length is
// passed, so embedded nulls survive. When the VM cannot make the string, the reference is empty
// and its exception is pending.
LocalRef<jstring> newJavaString(JNIEnv* env, const std::wstring& text) {
    return LocalRef<jstring>(env, env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size())));
}

// Null comes back both for a null reference and for a failure, so a caller that must tell them
// apart checks text as well, as wideArgument does.
std::unique_ptr<wchar_t[]> javaStringToWide(JNIEnv* env, jstring text) {
    if (!text) return nullptr;
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (!chars) return nullptr;  // the VM's exception is pending: no further call
    jsize length = env->GetStringLength(text);
    // The nothrow form matters: a throwing allocation would leave the function before
    // ReleaseStringChars, and the VM would keep the characters pinned or copied.
    std::unique_ptr<wchar_t[]> copy(new (std::nothrow) wchar_t[length + 1]);
    if (copy) {
        std::copy(chars, chars + length, copy.get());
        copy[length] = L'\0';
    }
    env->ReleaseStringChars(text, chars);
    return copy;
}

bool ensureShellFunctions() {
    // Before shell32 is first loaded.
    preloadSystemLibraries();
    return shell::changeNotify && shell::execute;
}

void shellChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) {
    if (ensureShellFunctions()) shell::changeNotify(eventId, flags, item1, item2);
}

HINSTANCE shellExecute(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int showCommand) {
    // ShellExecuteW reports success by a value above 32, so the null returned here reads as a
    // failure.
    return ensureShellFunctions() ? shell::execute(window, verb, file, parameters, directory, showCommand) : nullptr;
}

void preloadSystemLibraries() {
    if (librariesPreloaded) return;
    // Set before the loads and whatever their result: a library that is missing is not tried
    // again.
    librariesPreloaded = true;
    // The module handles are neither kept nor freed, so the libraries stay loaded as long as the
    // process runs.
    LoadLibraryW(L"davhlpr.dll");
    LoadLibraryW(L"fwbase.dll");
}
