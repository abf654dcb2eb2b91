/*
 * Moves strings and byte arrays between Java and C++; each function reports a failure at once, so
 * that the caller can return to the VM with its exception still pending.
 */
#include "natives/JavaValues.h"

#include <algorithm>

bool wideArgument(JNIEnv* env, jstring text, std::unique_ptr<wchar_t[]>& wide) {
    wide = javaStringToWide(env, text);
    return wide || !text;
}

bool javaByteArray(JNIEnv* env, jbyteArray array, size_t maxLength, std::string& bytes) {
    bytes.clear();
    if (!array) return true;
    size_t length = std::min(static_cast<size_t>(env->GetArrayLength(array)), maxLength);
    bytes.resize(length);
    if (length == 0) return true;
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(length), reinterpret_cast<jbyte*>(&bytes[0]));
    return !env->ExceptionCheck();
}

jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::wstring>& texts) {
    LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass) return nullptr;
    LocalRef<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass.get(), nullptr));
    if (!array) return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
        LocalRef<jstring> text = newJavaString(env, texts[i]);
        if (!text) return nullptr;
        env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), text.get());
        // A store can itself throw, and the next pass would then make JNI calls with an exception
        // pending.
        if (env->ExceptionCheck()) return nullptr;
    }
    // Hands the reference to the caller; on the early returns above, array deletes it instead.
    return array.release();
}
