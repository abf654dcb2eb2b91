// Natives of the platform class Registry: keys and values in either registry
// view, read, written, enumerated, deleted, saved and restored. Each call
// opens its key, does one job and closes it again.
#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Console.h"
#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"

namespace {

constexpr DWORD valueBufferBytes = 100000;
constexpr size_t valueBufferChars = valueBufferBytes / sizeof(wchar_t);
// Room for the longest name the registry allows (16,383 characters for a
// value): a name that did not fit came back as the previous name's buffer.
constexpr DWORD enumNameChars = 16384;
constexpr DWORD treeNameChars = 1024;

enum ValueTypeCode : jint { codeString = 1, codeDword = 2, codeMultiString = 3, codeBinary = 4, codeExpandString = 5 };

HKEY rootKey(jint root) {
    switch (root) {
    case 1: return HKEY_CLASSES_ROOT;
    case 2: return HKEY_CURRENT_USER;
    case 3: return HKEY_LOCAL_MACHINE;
    case 4: return HKEY_USERS;
    case 5: return HKEY_CURRENT_CONFIG;
    default: return nullptr;
    }
}

enum class KeyAccess { read, readWrite, create };

// The view flags go into every access right asked for. A null path names
// no key (the system would take it for the root itself).
RegKey openRegistryKey(jint root, jint view, const wchar_t* path, KeyAccess access) {
    HKEY parent = rootKey(root);
    if (!parent || !path) return RegKey();
    REGSAM viewFlags = static_cast<REGSAM>(view);
    RegKey key;
    LONG result = access == KeyAccess::create
                      ? RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, viewFlags | KEY_ALL_ACCESS,
                                        nullptr, key.put(), nullptr)
                      : RegOpenKeyExW(parent, path, 0,
                                      viewFlags | KEY_READ | (access == KeyAccess::readWrite ? KEY_SET_VALUE : 0),
                                      key.put());
    if (result != ERROR_SUCCESS) key.release();  // not opened
    return key;
}

// The key path of a native that writes or deletes: a null or empty one would
// name the root itself, and the tree deletion would then empty the whole root.
bool pathBelowRoot(JNIEnv* env, jstring key) { return key && env->GetStringLength(key) > 0; }

bool enablePrivilege(const wchar_t* name) {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) return false;
    return GetLastError() == ERROR_SUCCESS;  // ERROR_NOT_ALL_ASSIGNED when the token lacks it
}

// Systems before 64-bit Windows XP lack it.
const SystemFunction<LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD)> deleteKeyEx{L"advapi32.dll", "RegDeleteKeyExW"};

// Deepest keys first: a key with subkeys cannot be deleted.

void deleteKeyTree(HKEY parent, const wchar_t* name, jint view) {
    {
        RegKey key;
        if (RegOpenKeyExW(parent, name, 0, static_cast<REGSAM>(view) | KEY_READ, key.put()) != ERROR_SUCCESS) return;
        std::vector<std::wstring> subkeys;
        std::wstring buffer(treeNameChars, L'\0');  // on the heap: trees can be deep
        for (DWORD index = 0;; ++index) {
            DWORD length = treeNameChars;
            if (RegEnumKeyExW(key.get(), index, &buffer[0], &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            subkeys.emplace_back(buffer.c_str(), length);
        }
        for (auto subkey = subkeys.rbegin(); subkey != subkeys.rend(); ++subkey)
            deleteKeyTree(key.get(), subkey->c_str(), view);
    }
    if (view != 0 && deleteKeyEx)
        deleteKeyEx(parent, name, static_cast<REGSAM>(view), 0);
    else
        RegDeleteKeyW(parent, name);
}

// String data with its terminating zero dropped when there is one; a
// value stored without it comes back whole.
std::wstring registryText(const BYTE* data, DWORD size) {
    const auto* chars = reinterpret_cast<const wchar_t*>(data);
    size_t count = size / sizeof(wchar_t);
    if (size > 1 && chars[count - 1] == L'\0') --count;
    return std::wstring(chars, count);
}

// The pieces of a multi-string, empty ones included; the last character is
// the list's final terminator.
std::vector<std::wstring> multiStringParts(const BYTE* data, DWORD size) {
    const auto* chars = reinterpret_cast<const wchar_t*>(data);
    std::vector<std::wstring> parts;
    size_t count = size / sizeof(wchar_t);
    if (count == 0) return parts;
    --count;
    for (size_t start = 0; start < count;) {
        size_t end = start;
        while (end < count && chars[end] != L'\0') ++end;
        parts.emplace_back(chars + start, end - start);
        start = end + 1;
    }
    return parts;
}

// A new object of a class with a one-argument constructor; null (the VM's
// exception pending) when the class or constructor is missing.
jobject newObjectOf(JNIEnv* env, const char* className, const char* constructor, jvalue argument) {
    LocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls) return nullptr;
    jmethodID init = env->GetMethodID(cls.get(), "<init>", constructor);
    if (!init) return nullptr;
    return env->NewObjectA(cls.get(), init, &argument);
}

jobject javaValue(JNIEnv* env, DWORD type, const BYTE* data, DWORD size) {
    switch (type) {
    case REG_SZ: return newJavaString(env, registryText(data, size)).release();
    case REG_EXPAND_SZ: {
        LocalRef<jstring> text = newJavaString(env, registryText(data, size));
        if (!text) return nullptr;
        jvalue argument{};
        argument.l = text.get();
        return newObjectOf(env, "com/ferrovane/api/windows/WinRegistry$ExpandString", "(Ljava/lang/String;)V", argument);
    }
    case REG_BINARY: {
        LocalRef<jbyteArray> bytes(env, env->NewByteArray(static_cast<jsize>(size)));
        if (!bytes) return nullptr;
        env->SetByteArrayRegion(bytes.get(), 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(data));
        return env->ExceptionCheck() ? nullptr : bytes.release();
    }
    case REG_DWORD: {
        jvalue argument{};
        memcpy(&argument.i, data, sizeof argument.i);  // the buffer is zeroed: a shorter value reads as its bytes
        return newObjectOf(env, "java/lang/Integer", "(I)V", argument);
    }
    case REG_MULTI_SZ: return newJavaStringArray(env, multiStringParts(data, size));
    default: return nullptr;
    }
}

// JNI leaves calls on an object of another class undefined, so a value that
// does not match its type code is refused rather than read.
bool isInstanceOf(JNIEnv* env, jobject value, const char* className) {
    LocalRef<jclass> cls(env, env->FindClass(className));
    return cls && env->IsInstanceOf(value, cls.get());
}

bool javaText(JNIEnv* env, jstring text, std::wstring& out) {
    if (!text) return false;
    std::unique_ptr<wchar_t[]> wide = javaStringToWide(env, text);
    if (!wide) return false;
    out.assign(wide.get(), static_cast<size_t>(env->GetStringLength(text)));
    return true;
}

// The registry form of a Java value by type code; false for a value that
// cannot be written (a null value or one of another class, an unknown code,
// a list that breaks the rules).
bool registryData(JNIEnv* env, jobject value, jint typeCode, std::vector<BYTE>& data, DWORD& type) {
    if (!value) return false;
    auto appendChars = [&](const wchar_t* chars, size_t count) {
        const auto* bytes = reinterpret_cast<const BYTE*>(chars);
        data.insert(data.end(), bytes, bytes + count * sizeof(wchar_t));
    };
    switch (typeCode) {
    case codeString:
    case codeExpandString: {
        std::wstring text;
        if (!isInstanceOf(env, value, "java/lang/String") || !javaText(env, static_cast<jstring>(value), text))
            return false;
        if (text.size() > valueBufferChars - 1) text.resize(valueBufferChars - 1);
        appendChars(text.c_str(), text.size() + 1);
        type = typeCode == codeString ? REG_SZ : REG_EXPAND_SZ;
        return true;
    }
    case codeDword: {
        LocalRef<jclass> integer(env, env->FindClass("java/lang/Integer"));
        if (!integer || !env->IsInstanceOf(value, integer.get())) return false;
        jmethodID intValue = env->GetMethodID(integer.get(), "intValue", "()I");
        if (!intValue) return false;
        jint number = env->CallIntMethod(value, intValue);
        if (env->ExceptionCheck()) return false;
        const auto* bytes = reinterpret_cast<const BYTE*>(&number);
        data.assign(bytes, bytes + sizeof number);
        type = REG_DWORD;
        return true;
    }
    case codeMultiString: {
        if (!isInstanceOf(env, value, "[Ljava/lang/String;")) return false;
        auto array = static_cast<jobjectArray>(value);
        jsize count = env->GetArrayLength(array);
        size_t written = 0;
        for (jsize i = 0; i < count; ++i) {
            LocalRef<jstring> element(env, static_cast<jstring>(env->GetObjectArrayElement(array, i)));
            if (env->ExceptionCheck()) return false;
            std::wstring text;
            if (!javaText(env, element.get(), text) || text.empty() || written + text.size() + 2 > valueBufferChars)
                return false;
            appendChars(text.c_str(), text.size() + 1);
            written += text.size() + 1;
        }
        appendChars(L"", 1);
        type = REG_MULTI_SZ;
        return true;
    }
    case codeBinary: {
        std::string bytes;
        if (!isInstanceOf(env, value, "[B") ||
            !javaByteArray(env, static_cast<jbyteArray>(value), valueBufferBytes, bytes))
            return false;
        data.assign(bytes.begin(), bytes.end());
        type = REG_BINARY;
        return true;
    }
    default: return false;
    }
}

// Names by index until the list ends. An entry whose name could not be
// read (ERROR_MORE_DATA) is left out; any other failure ends the list, since
// every further index would fail the same way (a key deleted meanwhile).
template <typename Enumerate>
jobjectArray enumerateNames(JNIEnv* env, jint root, jstring key, jint view, Enumerate enumerate) {
    std::unique_ptr<wchar_t[]> path;
    if (!wideArgument(env, key, path)) return nullptr;
    RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::read);
    if (!opened) return nullptr;
    std::vector<std::wstring> names;
    std::wstring buffer(enumNameChars, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = enumNameChars;
        LONG result = enumerate(opened.get(), index, &buffer[0], &length);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) break;
        names.emplace_back(buffer.c_str(), length);
    }
    opened.reset();
    return newJavaStringArray(env, names);
}

}  // namespace

PLATFORM_NATIVE(jboolean, Registry, keyExists0)(JNIEnv* env, jclass, jint root, jstring key, jint view) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        std::unique_ptr<wchar_t[]> path;
        if (!wideArgument(env, key, path)) return JNI_FALSE;
        return openRegistryKey(root, view, path.get(), KeyAccess::read) ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jboolean, Registry, createKey0)(JNIEnv* env, jclass, jint root, jstring key, jint view) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        std::unique_ptr<wchar_t[]> path;
        if (!pathBelowRoot(env, key) || !wideArgument(env, key, path)) return JNI_FALSE;
        return openRegistryKey(root, view, path.get(), KeyAccess::create) ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jobject, Registry, getValue0)(JNIEnv* env, jclass, jint root, jstring key, jstring name, jint view) {
    return nativeBoundary<jobject>(nullptr, [&]() -> jobject {
        std::unique_ptr<wchar_t[]> path, valueName;
        if (!wideArgument(env, key, path) || !wideArgument(env, name, valueName)) return nullptr;
        RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::read);
        if (!opened) return nullptr;
        std::vector<BYTE> data(valueBufferBytes);
        DWORD type = 0, size = valueBufferBytes;
        if (RegQueryValueExW(opened.get(), valueName.get(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            return nullptr;
        opened.reset();
        return javaValue(env, type, data.data(), size);
    });
}

PLATFORM_NATIVE(jboolean, Registry, setValue0)
(JNIEnv* env, jclass, jint root, jstring key, jstring name, jobject value, jint typeCode, jint view) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        std::unique_ptr<wchar_t[]> path, valueName;
        if (!pathBelowRoot(env, key)) {
            writeStdout("no success " + std::to_string(ERROR_INVALID_PARAMETER) + "\n");
            return JNI_FALSE;
        }
        if (!wideArgument(env, key, path)) return JNI_FALSE;
        RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::create);
        if (!opened || !wideArgument(env, name, valueName)) return JNI_FALSE;
        std::vector<BYTE> data;
        DWORD type = REG_NONE;
        if (!registryData(env, value, typeCode, data, type)) return JNI_FALSE;
        LONG result = RegSetValueExW(opened.get(), valueName.get(), 0, type, data.data(), static_cast<DWORD>(data.size()));
        if (result != ERROR_SUCCESS) {
            writeStdout("no success " + std::to_string(static_cast<int>(result)) + "\n");
            return JNI_FALSE;
        }
        return JNI_TRUE;
    });
}

PLATFORM_NATIVE(void, Registry, deleteValue0)(JNIEnv* env, jclass, jint root, jstring key, jstring name, jint view) {
    nativeBoundary([&] {
        std::unique_ptr<wchar_t[]> path, valueName;
        if (!pathBelowRoot(env, key) || !wideArgument(env, key, path) || !wideArgument(env, name, valueName)) return;
        RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::readWrite);
        if (opened) RegDeleteValueW(opened.get(), valueName.get());
    });
}

PLATFORM_NATIVE(void, Registry, deleteKey0)(JNIEnv* env, jclass, jint root, jstring key, jboolean onlyIfEmpty, jint view) {
    nativeBoundary([&] {
        std::unique_ptr<wchar_t[]> path;
        HKEY parent = rootKey(root);
        if (!parent || !pathBelowRoot(env, key) || !wideArgument(env, key, path)) return;
        if (onlyIfEmpty) {
            // A key that does not open is not examined; the tree deletion decides.
            RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::readWrite);
            if (opened) {
                DWORD subkeys = 0, values = 0;
                if (RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                    subkeys != 0 || values != 0)
                    return;
            }
        }
        deleteKeyTree(parent, path.get(), view);
    });
}

PLATFORM_NATIVE(jboolean, Registry, saveKey0)(JNIEnv* env, jclass, jint root, jstring key, jstring file, jint view) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        if (!enablePrivilege(SE_BACKUP_NAME)) return JNI_FALSE;
        std::unique_ptr<wchar_t[]> path, fileName;
        if (!file || !wideArgument(env, key, path) || !wideArgument(env, file, fileName)) return JNI_FALSE;
        RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::readWrite);
        if (!opened) return JNI_FALSE;
        return RegSaveKeyW(opened.get(), fileName.get(), nullptr) == ERROR_SUCCESS ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jboolean, Registry, restoreKey0)(JNIEnv* env, jclass, jint root, jstring key, jstring file, jint view) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        if (!enablePrivilege(SE_BACKUP_NAME) || !enablePrivilege(SE_RESTORE_NAME)) return JNI_FALSE;
        std::unique_ptr<wchar_t[]> path, fileName;
        if (!pathBelowRoot(env, key) || !file || !wideArgument(env, key, path) || !wideArgument(env, file, fileName))
            return JNI_FALSE;
        RegKey opened = openRegistryKey(root, view, path.get(), KeyAccess::create);
        if (!opened) return JNI_FALSE;
        return RegRestoreKeyW(opened.get(), fileName.get(), 0) == ERROR_SUCCESS ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jobjectArray, Registry, enumSubKeys0)(JNIEnv* env, jclass, jint root, jstring key, jint view) {
    return nativeBoundary<jobjectArray>(nullptr, [&] {
        // No class buffer: the class is not used, and a long one would fail the call.
        return enumerateNames(env, root, key, view, [](HKEY opened, DWORD index, wchar_t* name, DWORD* length) {
            FILETIME written;
            return RegEnumKeyExW(opened, index, name, length, nullptr, nullptr, nullptr, &written);
        });
    });
}

PLATFORM_NATIVE(jobjectArray, Registry, enumValues0)(JNIEnv* env, jclass, jint root, jstring key, jint view) {
    return nativeBoundary<jobjectArray>(nullptr, [&] {
        return enumerateNames(env, root, key, view, [](HKEY opened, DWORD index, wchar_t* name, DWORD* length) {
            return RegEnumValueW(opened, index, name, length, nullptr, nullptr, nullptr, nullptr);
        });
    });
}

PLATFORM_NATIVE(void, Registry, changeNotifyAssociations0)(JNIEnv*, jclass) {
    nativeBoundary([] { shellChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); });
}
