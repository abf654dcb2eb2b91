// Natives of WinGuiHelper: the native window handle behind a Java window,
// reached through the AWT peer. The field and method ids are kept once
// found; a failed look-up is tried again on the next call.
#include <atomic>

#include "natives/NativeRegistration.h"

namespace {

// Written once, then only read; concurrent first calls store the same id.
jfieldID peerField = nullptr;
// The handle method and the class that declares it (a global reference
// kept for the life of the process); the class is stored first.
std::atomic<jclass> hwndClass{nullptr};
std::atomic<jmethodID> hwndMethod{nullptr};

// Keeps the reflected method's id and its class; false (an exception may be
// pending) when either cannot be had.
bool bindHwndMethod(JNIEnv* env, jobject method) {
    LocalRef<jclass> methodClass(env, env->GetObjectClass(method));
    jmethodID declaringClass = env->GetMethodID(methodClass.get(), "getDeclaringClass", "()Ljava/lang/Class;");
    if (!declaringClass) return false;
    LocalRef<jclass> owner(env, static_cast<jclass>(env->CallObjectMethod(method, declaringClass)));
    if (!owner) return false;
    jmethodID id = env->FromReflectedMethod(method);
    if (!id) return false;
    if (!hwndClass) {
        auto global = static_cast<jclass>(env->NewGlobalRef(owner.get()));
        if (!global) return false;
        hwndClass = global;
    }
    hwndMethod = id;
    return true;
}

}  // namespace

PLATFORM_NATIVE(jobject, WinGuiHelper, getPeer0)(JNIEnv* env, jclass, jobject window, jclass componentClass) {
    return nativeBoundary<jobject>(nullptr, [&]() -> jobject {
        if (!window || (!peerField && !componentClass)) return nullptr;
        if (!peerField) peerField = env->GetFieldID(componentClass, "peer", "Ljava/awt/peer/ComponentPeer;");
        jobject peer = peerField ? env->GetObjectField(window, peerField) : nullptr;
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            if (peer) env->DeleteLocalRef(peer);
            return nullptr;
        }
        return peer;
    });
}

PLATFORM_NATIVE(jlong, WinGuiHelper, getHwnd0)(JNIEnv* env, jclass, jobject peer, jobject method) {
    return nativeBoundary<jlong>(0, [&]() -> jlong {
        if (!hwndMethod && method && !bindHwndMethod(env, method)) {
            env->ExceptionClear();
            return 0;
        }
        // JNI leaves a call on an object of another class undefined: a peer of
        // another kind answers 0.
        if (!peer || !hwndMethod || !env->IsInstanceOf(peer, hwndClass)) return 0;
        jlong hwnd = env->CallLongMethod(peer, hwndMethod);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return 0;
        }
        return hwnd;
    });
}
