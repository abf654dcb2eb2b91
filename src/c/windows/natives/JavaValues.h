// Java arguments the natives read and Java arrays they make.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "natives/NativeRegistration.h"

// A Java string argument as wide text (null for null); false when a
// non-null string could not be converted.
bool wideArgument(JNIEnv* env, jstring text, std::unique_ptr<wchar_t[]>& wide);

// The first bytes of a Java byte array, at most maxLength of them; empty for
// a null array. False (with the VM's exception pending) when they cannot be read.
bool javaByteArray(JNIEnv* env, jbyteArray array, size_t maxLength, std::string& bytes);

// A Java String array of the texts, each element's local reference deleted
// once stored (lists can be long); null (with the VM's exception pending)
// when a part cannot be made.
jobjectArray newJavaStringArray(JNIEnv* env, const std::vector<std::wstring>& texts);
