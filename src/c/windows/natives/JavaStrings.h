// Several Java string arguments as wide copies.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "natives/NativeRegistration.h"

using WideText = std::unique_ptr<wchar_t[]>;

// Converts the strings in order and stops at the first the VM could not
// give: its exception is then pending and no further JNI call may follow.
// A null reference gives a null copy.
inline bool javaStringsToWide(JNIEnv* env, std::initializer_list<std::pair<jstring, WideText*>> strings) {
    for (const auto& [text, copy] : strings) {
        *copy = javaStringToWide(env, text);
        if (text && !*copy) return false;
    }
    return true;
}
