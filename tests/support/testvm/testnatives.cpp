// Natives for the registration tests, defined as the launcher's own are:
// FileVersion.compare0 (its class registers completely) and the first of
// FolderInfo's seven (so FolderInfo stops at its second method). And the
// natives of the VM's own test class com/ferrovane/testvm/Probe, which the
// VM binds from this library's exports (testvm.bindExports).
#include <cwchar>
#include <string>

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

#ifdef _WIN64
#define PROBE_NATIVE(returnType, method) extern "C" JNIEXPORT returnType JNICALL Java_com_ferrovane_testvm_Probe_##method
#else
#define PROBE_NATIVE(returnType, method) extern "C" JNIEXPORT returnType JNICALL _Java_com_ferrovane_testvm_Probe_##method
#endif

// Leaves count strings alive; asks for that capacity first when told to.
PROBE_NATIVE(void, makeLocalRefs0)(JNIEnv* env, jclass, jint count, jboolean ensureCapacity) {
    if (ensureCapacity && env->EnsureLocalCapacity(count) != 0) return;
    for (jint i = 0; i < count; ++i) env->NewStringUTF("leaked");
}

PROBE_NATIVE(jint, useDeletedRef0)(JNIEnv* env, jclass) {
    jstring text = env->NewStringUTF("gone");
    env->DeleteLocalRef(text);
    return env->GetStringLength(text);
}

PROBE_NATIVE(jobject, echo0)(JNIEnv*, jclass, jobject value) { return value; }

PROBE_NATIVE(void, invertBooleans0)(JNIEnv* env, jclass, jbooleanArray flags) {
    jboolean* elements = env->GetBooleanArrayElements(flags, nullptr);
    if (!elements) return;
    for (jsize i = 0; i < env->GetArrayLength(flags); ++i) elements[i] = !elements[i];
    env->ReleaseBooleanArrayElements(flags, elements, 0);
}

PROBE_NATIVE(jobject, box0)(JNIEnv* env, jclass, jint value) {
    LocalRef<jclass> integer(env, env->FindClass("java/lang/Integer"));
    jmethodID init = integer ? env->GetMethodID(integer.get(), "<init>", "(I)V") : nullptr;
    return init ? env->NewObject(integer.get(), init, value) : nullptr;
}

// intValue of an Integer, -1 for anything else.
PROBE_NATIVE(jint, unbox0)(JNIEnv* env, jclass, jobject value) {
    LocalRef<jclass> integer(env, env->FindClass("java/lang/Integer"));
    if (!integer || !value || !env->IsInstanceOf(value, integer.get())) return -1;
    jmethodID intValue = env->GetMethodID(integer.get(), "intValue", "()I");
    return intValue ? env->CallIntMethod(value, intValue) : -1;
}

// The window's peer (field "peer" of java.awt.Component), then the handle
// from the reflected getter.
PROBE_NATIVE(jlong, windowHandle0)(JNIEnv* env, jclass, jobject window, jobject getter) {
    LocalRef<jclass> component(env, env->FindClass("java/awt/Component"));
    jfieldID peerField = component ? env->GetFieldID(component.get(), "peer", "Ljava/awt/peer/ComponentPeer;") : nullptr;
    if (!peerField) return 0;
    LocalRef<jobject> peer(env, env->GetObjectField(window, peerField));
    jmethodID handle = env->FromReflectedMethod(getter);
    return peer && handle ? env->CallLongMethod(peer.get(), handle) : 0;
}

// Waits for a named event that signal0 sets; false on time-out.
PROBE_NATIVE(jboolean, await0)(JNIEnv* env, jclass, jstring name, jint milliseconds) {
    std::unique_ptr<wchar_t[]> wideName = javaStringToWide(env, name);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wideName.get());
    bool signalled = event && WaitForSingleObject(event, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
    if (event) CloseHandle(event);
    return signalled;
}

PROBE_NATIVE(void, signal0)(JNIEnv* env, jclass, jstring name) {
    std::unique_ptr<wchar_t[]> wideName = javaStringToWide(env, name);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wideName.get());
    if (event) SetEvent(event);
    // Kept open so the event outlives this call until the waiter has seen it.
}

// Misuses JNI in one of several ways, for the VM's checks.
PROBE_NATIVE(void, misuse0)(JNIEnv* env, jclass, jint how) {
    LocalRef<jclass> integer(env, env->FindClass("java/lang/Integer"));
    jmethodID intValue = env->GetMethodID(integer.get(), "intValue", "()I");
    jmethodID valueOf = env->GetStaticMethodID(integer.get(), "valueOf", "(I)Ljava/lang/Integer;");
    LocalRef<jobject> five(env, env->CallStaticObjectMethod(integer.get(), valueOf, 5));
    LocalRef<jbooleanArray> flags(env, env->NewBooleanArray(2));
    switch (how) {
    case 1: env->CallLongMethod(five.get(), intValue); break;
    case 2: env->CallStaticIntMethod(integer.get(), intValue); break;
    case 3: env->CallIntMethod(flags.get(), intValue); break;
    case 4: env->GetIntArrayElements(reinterpret_cast<jintArray>(flags.get()), nullptr); break;
    case 5: env->GetObjectArrayElement(reinterpret_cast<jobjectArray>(flags.get()), 0); break;
    case 6: env->PushLocalFrame(4); break;
    case 7: env->GetIntField(five.get(), env->GetFieldID(integer.get(), "value", "I")); break;  // no misuse
    case 8: env->GetLongField(five.get(), env->GetFieldID(integer.get(), "value", "I")); break;
    default: break;
    }
}

PROBE_NATIVE(jbyteArray, newBytes0)(JNIEnv* env, jclass, jint length) { return env->NewByteArray(length); }

// Makes, reads and drops strings and arrays count times; the rounds whose
// values read back unchanged.
PROBE_NATIVE(jint, churn0)(JNIEnv* env, jclass, jint count) {
    jint good = 0;
    for (jint i = 0; i < count; ++i) {
        std::string text = "round " + std::to_string(i);
        LocalRef<jstring> s(env, env->NewStringUTF(text.c_str()));
        const char* chars = s ? env->GetStringUTFChars(s.get(), nullptr) : nullptr;
        bool same = chars && text == chars;
        if (chars) env->ReleaseStringUTFChars(s.get(), chars);
        LocalRef<jintArray> numbers(env, env->NewIntArray(2));
        jint in[2] = {i, -i}, out[2] = {0, 0};
        if (numbers) {
            env->SetIntArrayRegion(numbers.get(), 0, 2, in);
            env->GetIntArrayRegion(numbers.get(), 0, 2, out);
        }
        good += same && out[0] == i && out[1] == -i;
    }
    return good;
}
