// The proxy Windows would use: the user's browser settings, WinHTTP's
// default, and the proxy for one URL by discovery or a configuration script.
#include <windows.h>

#include <winhttp.h>

#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"

namespace {

// Returned when a WinHTTP function is missing, and also the natives' fallback value for
// nativeBoundary, so the caller cannot tell the two apart.
constexpr jint winHttpMissing = 100000;

namespace http {
const SystemFunction<decltype(&WinHttpGetIEProxyConfigForCurrentUser)> ieConfig{
    L"winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser"};
const SystemFunction<decltype(&WinHttpOpen)> open{L"winhttp.dll", "WinHttpOpen"};
const SystemFunction<decltype(&WinHttpCloseHandle)> close{L"winhttp.dll", "WinHttpCloseHandle"};
const SystemFunction<decltype(&WinHttpGetProxyForUrl)> proxyForUrl{L"winhttp.dll", "WinHttpGetProxyForUrl"};
const SystemFunction<decltype(&WinHttpGetDefaultProxyConfiguration)> defaultConfig{
    L"winhttp.dll", "WinHttpGetDefaultProxyConfiguration"};
// All or nothing: the natives test this once and then call the functions without further checks.
bool available() { return ieConfig && open && close && proxyForUrl && defaultConfig; }
struct SessionTraits {
    using Type = HINTERNET;
    // The qualification matters: a plain close(session) would find this member and call itself
    // forever.
    static void close(HINTERNET session) { http::close(session); }
};
using Session = Owned<SessionTraits>;
}  // namespace http

// A text WinHTTP allocated for the caller.
using Text = GlobalMemory<LPWSTR>;

// Sets results[index] when WinHTTP gave a non-empty text. False when the VM
// could not take the string.
bool putText(JNIEnv* env, jobjectArray results, jsize index, const Text& text) {
    // An absent or empty text is no error; the element keeps what the caller put there.
    if (!text || !*text.get()) return true;
    LocalRef<jstring> value = newJavaString(env, text.get());
    if (value) env->SetObjectArrayElement(results, index, value.get());
    // Storing can raise a Java exception as well, so a converted string alone does not mean
    // success.
    return value && !env->ExceptionCheck();
}

// The flag travels as the text "true" or "false" in element 0, so that it fits beside the other
// strings.
bool putFlag(JNIEnv* env, jobjectArray results, bool value) {
    LocalRef<jstring> text = newJavaString(env, value ? L"true" : L"false");
    if (text) env->SetObjectArrayElement(results, 0, text.get());
    return text && !env->ExceptionCheck();
}

// Elements 0 to 2 from a proxy answer; every text is freed.
void putProxyInfo(JNIEnv* env, jobjectArray results, const WINHTTP_PROXY_INFO& info) {
    // Both texts get their owners before the first JNI call, so they are freed even when a later
    // step fails.
    const Text proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    bool ok = putFlag(env, results, info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY);
    // The chain stops at the first failure, so no further JNI call runs with an exception pending.
    // That exception reaches the Java caller when the native returns.
    ok = ok && putText(env, results, 1, proxy);
    ok = ok && putText(env, results, 2, bypass);
}

// The stage fills the upper 32 bits and the error the lower: stage 2 with error 12180 gives
// 8589946772. DWORD is unsigned, so widening it cannot disturb the stage.
jlong stageError(jlong stage, DWORD error) { return (stage << 32) | error; }

// The caller's array that receives the answer has room for it.
bool resultArray(JNIEnv* env, jobjectArray results, jsize elements) {
    // Null is ruled out first, as GetArrayLength must not be given one.
    return results && env->GetArrayLength(results) >= elements;
}

}  // namespace

PLATFORM_NATIVE(jboolean, Win32Proxy, loadFunctions0)(JNIEnv*, jclass) {
    return nativeBoundary<jboolean>(JNI_FALSE,
                                    [&]() -> jboolean { return http::available() ? JNI_TRUE : JNI_FALSE; });
}

PLATFORM_NATIVE(jint, Win32Proxy, getIEConfig0)(JNIEnv* env, jclass, jobjectArray results) {
    return nativeBoundary<jint>(winHttpMissing, [&]() -> jint {
        if (!resultArray(env, results, 4)) return ERROR_INVALID_PARAMETER;
        if (!http::available()) return winHttpMissing;
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        // The error is read at once, before another call can replace it.
        if (!http::ieConfig(&config)) return static_cast<jint>(GetLastError());
        // The result has four elements here: the auto-detect flag, the script's address, the proxy
        // and the bypass list. The other two queries fill three.
        const Text autoConfigUrl(config.lpszAutoConfigUrl), proxy(config.lpszProxy), bypass(config.lpszProxyBypass);
        bool ok = putFlag(env, results, config.fAutoDetect);
        ok = ok && putText(env, results, 1, autoConfigUrl);
        ok = ok && putText(env, results, 2, proxy);
        ok = ok && putText(env, results, 3, bypass);
        return 0;
    });
}

PLATFORM_NATIVE(jint, Win32Proxy, getDefaultConfig0)(JNIEnv* env, jclass, jobjectArray results) {
    return nativeBoundary<jint>(winHttpMissing, [&]() -> jint {
        if (!resultArray(env, results, 3)) return ERROR_INVALID_PARAMETER;
        if (!http::available()) return winHttpMissing;
        WINHTTP_PROXY_INFO info{};
        if (!http::defaultConfig(&info)) return static_cast<jint>(GetLastError());
        putProxyInfo(env, results, info);
        return 0;
    });
}

PLATFORM_NATIVE(jlong, Win32Proxy, getAutoProxyConfig0)(JNIEnv* env, jclass, jobjectArray results, jstring url,
                                                        jstring scriptUrl, jint autoProxyFlags, jint autoDetectFlags,
                                                        jboolean autoLogon) {
    return nativeBoundary<jlong>(winHttpMissing, [&]() -> jlong {
        if (!resultArray(env, results, 3)) return ERROR_INVALID_PARAMETER;
        if (!http::available()) return winHttpMissing;
        std::unique_ptr<wchar_t[]> urlText, scriptText;
        // Without a URL, or when a text cannot be converted, the result is 0 and the array stays
        // untouched. A missing script address is allowed and leaves the option null.
        if (!wideArguments(env, {{url, &urlText}, {scriptUrl, &scriptText}}) || !urlText) return 0;
        http::Session session(http::open(L"ferrovane proxy detection/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        // Stage 1 is the session that could not be opened, stage 2 the lookup itself. Codes
        // returned without a stage, such as winHttpMissing, have an upper half of 0.
        if (!session) return stageError(1, GetLastError());
        WINHTTP_AUTOPROXY_OPTIONS options{};
        // Both flag sets are passed on as given, so the caller must make them fit the script
        // address it supplies.
        options.dwFlags = static_cast<DWORD>(autoProxyFlags);
        options.dwAutoDetectFlags = static_cast<DWORD>(autoDetectFlags);
        // Only borrowed: scriptText must live until the lookup below has returned.
        options.lpszAutoConfigUrl = scriptText.get();
        options.fAutoLogonIfChallenged = autoLogon;
        WINHTTP_PROXY_INFO info{};
        jlong result = 0;
        // The answer's texts are taken over only on success; on failure the error is read before
        // the session's closing can change it.
        if (http::proxyForUrl(session.get(), urlText.get(), &options, &info))
            putProxyInfo(env, results, info);
        else
            result = stageError(2, GetLastError());
        return result;
    });
}
