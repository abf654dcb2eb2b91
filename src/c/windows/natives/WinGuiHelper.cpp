// Natives of WinGuiHelper: the native window handle behind a Java window,
// reached through the AWT peer. The field and method ids are kept once
// found; a failed look-up is tried again on the next call.
#include "natives/NativeRegistration.h"

namespace {

// Written once, then only read; concurrent first calls store the same id.
jfieldID peerField = nullptr;
jmethodID hwndMethod = nullptr;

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
        if (!hwndMethod && method) hwndMethod = env->FromReflectedMethod(method);
        if (!peer || !hwndMethod) {
            env->ExceptionClear();
            return 0;
        }
        jlong hwnd = env->CallLongMethod(peer, hwndMethod);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return 0;
        }
        return hwnd;
    });
}
