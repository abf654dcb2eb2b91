// Natives for the registration tests, defined as the launcher's own are:
// FileVersion.compare0 (its class registers completely) and the first of
// FolderInfo's seven (so FolderInfo stops at its second method).
#include <cwchar>

#include "natives/NativeRegistration.h"

// Ten times the first text's length plus the second's; -1 for a null text.
PLATFORM_NATIVE(jint, FileVersion, compare0)(JNIEnv* env, jclass, jstring first, jstring second) {
    std::unique_ptr<wchar_t[]> a = javaStringToWide(env, first), b = javaStringToWide(env, second);
    if (!a || !b) return -1;
    return static_cast<jint>(wcslen(a.get()) * 10 + wcslen(b.get()));
}

PLATFORM_NATIVE(jstring, FolderInfo, getSpecialFolder0)(JNIEnv* env, jclass, jint folder, jboolean create) {
    return newJavaString(env, L"folder " + std::to_wstring(folder) + (create ? L" created" : L"")).release();
}
