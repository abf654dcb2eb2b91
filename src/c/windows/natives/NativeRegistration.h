// The executable as the native library of the installer's Windows platform
// classes: the registration of the exported natives, and helpers the natives
// share.
#pragma once

#include <windows.h>

#include <jni.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Defines a native of a platform class. The extra "_" in front of the JNI
// name survives the linker, so the export is "_Java_..._method@N" with the
// stdcall byte count the compiler computed; registration looks that up.
// x86-64 has one calling convention and decorates nothing: the export is
// the JNI name itself.
#ifdef _WIN64
#define PLATFORM_NATIVE(returnType, className, method) \
    extern "C" JNIEXPORT returnType JNICALL Java_com_ferrovane_runtime_installer_platform_win32_##className##_##method
#else
#define PLATFORM_NATIVE(returnType, className, method) \
    extern "C" JNIEXPORT returnType JNICALL _Java_com_ferrovane_runtime_installer_platform_win32_##className##_##method
#endif

// Runs a native's body so that no C++ exception unwinds into the VM: one
// that escapes becomes the native's failure value.
template <typename Result, typename Body>
Result nativeBoundary(Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
template <typename Body>
void nativeBoundary(Body body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Takes a wide printf-style format, like logError.
using NativeErrorLogger = void (*)(const wchar_t* format, ...);
// The "registerNatives" export; true when every class was registered.
using RegisterNativesEntry = jboolean (*)(JNIEnv* env, HMODULE module, NativeErrorLogger logger);
extern "C" JNIEXPORT jboolean registerNatives(JNIEnv* env, HMODULE module, NativeErrorLogger logger);

struct NativeMethod {
    const char* name;
    const char* descriptor;
};
struct NativeClass {
    const char* name;  // without the package
    std::vector<NativeMethod> methods;
};

constexpr char platformPackage[] = "com/ferrovane/runtime/installer/platform/win32/";
// The classes in registration order, their methods in table order.
const std::vector<NativeClass>& nativeClasses();
// Argument bytes of a native (JNIEnv and class or object, then each parameter).
int nativeArgumentBytes(const char* descriptor);
// "Java_<class>_<method>", the name without decoration.
std::string nativeJniName(const char* className, const NativeMethod& method);
// The export: "_" + the JNI name + "@" + the argument bytes (x86-64: the JNI name).
std::string nativeExportName(const char* className, const NativeMethod& method);

// Owns one local reference of the calling thread.
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    ~LocalRef() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    T get() const { return ref_; }
    // Hands the reference on, for example as a native's result.
    T release() { return std::exchange(ref_, nullptr); }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    T ref_;
};

// A Java string of UTF-16 text; null (with the VM's exception) on failure.
LocalRef<jstring> newJavaString(JNIEnv* env, const std::wstring& text);
// A zero-terminated copy of a Java string; null for a null reference.
std::unique_ptr<wchar_t[]> javaStringToWide(JNIEnv* env, jstring text);

// SHChangeNotify and ShellExecuteW of shell32, looked up on first use.
bool ensureShellFunctions();
void shellChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);
// 0 when the shell functions are not available.
HINSTANCE shellExecute(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int showCommand);

// Loads "davhlpr.dll" and "fwbase.dll" once, from the restricted search path,
// before any shell function could pull them in from an unsafe place.
void preloadSystemLibraries();
