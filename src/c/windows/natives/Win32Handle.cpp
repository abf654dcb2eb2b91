// The installer's own open file handles with their names, closing one by
// force, and the device path behind a DOS device name.
#include <windows.h>

#include <winternl.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "base/TextFormat.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/NativeSupport.h"

namespace {

using QuerySystemInformationFn = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using DuplicateObjectFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, HANDLE, PHANDLE, ACCESS_MASK, ULONG, ULONG);
using QueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using OpenSymbolicLinkFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);
using QuerySymbolicLinkFn = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, PULONG);
using CloseFn = NTSTATUS(NTAPI*)(HANDLE);

constexpr ULONG systemHandleInformation = 16;
constexpr ULONG objectNameInformation = 1;
constexpr ULONG objectTypeInformation = 2;
// The cast is needed because the literal does not fit a signed 32-bit value; as an NTSTATUS it is
// negative, which is what succeeded() tests.
constexpr NTSTATUS infoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
// In linkTarget this status is the expected answer to the first, zero-sized query and not an
// error.
constexpr NTSTATUS bufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
// Such handles (synchronous pipes among them) can block a name query for good.
constexpr ULONG blockingAccess = 0x0012019F;
constexpr ULONG duplicateCloseSource = 1;

// The system's entry: the kernel address has the pointer width, so a 64-bit
// entry is 24 bytes and the table's entries start at offset 8 there.
struct HandleEntry {
    // Matched against the current process id, because the table covers the whole system.
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    // Only 16 bits wide, so it is zero-extended before it is used as a HANDLE.
    USHORT handle;
    // Not read here, like objectType and flags; they keep the other fields at the system's
    // offsets.
    ULONG_PTR object;
    // Compared with blockingAccess before a name is asked for.
    ULONG grantedAccess;
};
struct HandleTable {
    ULONG count;
    // Stands for a run of count entries. Only its offset is used: listOpenFiles walks the raw
    // bytes instead of indexing past this one-element array.
    HandleEntry entries[1];
};
// In a 32-bit build the fields add up to 4+1+1+2+4+4 = 16 bytes; in a 64-bit one to 20, padded to
// 24. A layout that drifted would misread every entry after the first, so the build stops instead.
static_assert(sizeof(HandleEntry) == (sizeof(void*) == 8 ? 24 : 16), "the system's entry");
static_assert(offsetof(HandleTable, entries) == sizeof(void*), "the system's table");

// These functions are looked up at run time and tested before use, so a missing one makes a native
// report failure.
const SystemFunction<QuerySystemInformationFn> querySystem{L"ntdll.dll", "NtQuerySystemInformation"};
const SystemFunction<DuplicateObjectFn> duplicate{L"ntdll.dll", "NtDuplicateObject"};
const SystemFunction<QueryObjectFn> queryObject{L"ntdll.dll", "NtQueryObject"};
const SystemFunction<OpenSymbolicLinkFn> openLink{L"ntdll.dll", "NtOpenSymbolicLinkObject"};
const SystemFunction<QuerySymbolicLinkFn> queryLink{L"ntdll.dll", "NtQuerySymbolicLinkObject"};
const SystemFunction<CloseFn> ntClose{L"ntdll.dll", "NtClose"};

// A handle of the object manager, closed through ntdll.
struct NtHandleTraits {
    using Type = HANDLE;
    static void close(HANDLE h) {
        // linkTarget checks only the open and query functions, so this one is tested before the
        // call.
        if (ntClose) ntClose(h);
    }
};
using NtHandle = Owned<NtHandleTraits>;

// The top bit of a status marks warnings and errors, so those are negative as signed numbers; zero
// and positive informational codes count as success.
bool succeeded(NTSTATUS status) { return status >= 0; }

// The system's handle table, grown while the system says it is too small.
std::vector<BYTE> handleTable(QuerySystemInformationFn query) {
    // Doubles from 65536 to 131072, 262144 and so on. The needed size is not asked for, since
    // handles opened between two calls could outdate it.
    std::vector<BYTE> table(65536);
    for (;;) {
        NTSTATUS status = query(systemHandleInformation, table.data(), static_cast<ULONG>(table.size()), nullptr);
        if (status == infoLengthMismatch) {
            table.resize(table.size() * 2);
            continue;
        }
        // An empty vector is the failure signal that listOpenFiles tests for; a successful table
        // is at least 65536 bytes.
        if (!succeeded(status)) return {};
        return table;
    }
}

bool isFileType(const std::vector<BYTE>& typeInfo) {
    // The type information begins with the type's name, a counted string whose Buffer points into
    // this same vector, so the vector must stay alive and unmoved while it is read.
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(typeInfo.data());
    // Length counts bytes: four characters of two bytes are 8. The exact length keeps out longer
    // names that begin with "File", and the bounded compare needs no terminator.
    return name->Length == 8 && name->Buffer && !wcsncmp(name->Buffer, L"File", 4);
}

// The name of a file handle (a duplicate of ours); empty when it has none or
// is not a file.
std::wstring fileName(QueryObjectFn query, HANDLE duplicate, const HandleEntry& entry) {
    std::vector<BYTE> typeInfo(4096);
    if (!succeeded(
            query(duplicate, objectTypeInformation, typeInfo.data(), static_cast<ULONG>(typeInfo.size()), nullptr)))
        return {};
    // Must come before the name query, which could hang the calling thread. The granted access is
    // that of the original handle, taken from the table, since the duplicate was made with other
    // rights.
    if (entry.grantedAccess == blockingAccess) return {};
    std::vector<BYTE> nameInfo(4096);
    ULONG needed = 0;
    NTSTATUS status =
        query(duplicate, objectNameInformation, nameInfo.data(), static_cast<ULONG>(nameInfo.size()), &needed);
    // One retry with the size the system asked for; if that fails too, the status check below
    // gives an empty name.
    if (!succeeded(status) && needed > nameInfo.size()) {
        nameInfo.resize(needed);
        status = query(duplicate, objectNameInformation, nameInfo.data(), static_cast<ULONG>(nameInfo.size()), &needed);
    }
    // Taken only after a possible resize, which moves the buffer and would leave an earlier
    // pointer dangling.
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(nameInfo.data());
    if (!succeeded(status) || !name->Length || !name->Buffer || !isFileType(typeInfo)) return {};
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

struct HeldFile {
    jint handle;
    std::wstring name;
};

bool listOpenFiles(std::vector<HeldFile>& files) {
    if (!querySystem || !duplicate || !queryObject) return false;
    std::vector<BYTE> table = handleTable(querySystem.get());
    if (table.empty()) {
        writeStandard(STD_OUTPUT_HANDLE, L"NtQuerySystemInformation failed!\n");
        return false;
    }
    // The count is the system's claim; fit is how many whole entries the buffer can hold, and the
    // loop stops at the smaller. For 65536 bytes in a 64-bit process that is (65536 - 8) / 24 =
    // 2730.
    ULONG count = *reinterpret_cast<const ULONG*>(table.data());
    size_t fit = (table.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
    const auto* entries = reinterpret_cast<const HandleEntry*>(table.data() + offsetof(HandleTable, entries));
    DWORD self = GetCurrentProcessId();
    for (size_t i = 0; i < count && i < fit; ++i) {
        const HandleEntry& entry = entries[i];
        if (entry.processId != self) continue;
        Handle copy;
        HANDLE source = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(entry.handle));
        // An entry may be stale, its handle closed since the table was taken, so a failure skips
        // it and the listing goes on. The queries run on the copy, which stays valid even if
        // another thread closes the original. The table is older than the copies, so they are not
        // listed themselves.
        if (!succeeded(duplicate(GetCurrentProcess(), source, GetCurrentProcess(), copy.put(), 0, 0, 0))) continue;
        std::wstring name = fileName(queryObject.get(), copy.get(), entry);
        copy.reset();
        // The original handle's number is reported, not the copy's, which is already closed;
        // close0 needs the original.
        if (!name.empty()) files.push_back({static_cast<jint>(entry.handle), name});
    }
    return true;
}

// Builds a two-element Object array: an int array of handles and a string array of names, where
// equal indexes belong together. Returns null as soon as a step fails, since most JNI calls are
// not allowed while an exception is pending.
jobject openFilesArray(JNIEnv* env, const std::vector<HeldFile>& files) {
    std::vector<std::wstring> texts;
    std::vector<jint> values;
    for (const HeldFile& file : files) {
        texts.push_back(file.name);
        values.push_back(file.handle);
    }
    LocalRef<jobjectArray> names(env, newJavaStringArray(env, texts));
    if (!names) return nullptr;
    LocalRef<jintArray> handles(env, env->NewIntArray(static_cast<jsize>(values.size())));
    if (!handles) return nullptr;
    if (!values.empty()) env->SetIntArrayRegion(handles.get(), 0, static_cast<jsize>(values.size()), values.data());
    if (env->ExceptionCheck()) return nullptr;
    LocalRef<jclass> objectClass(env, env->FindClass("java/lang/Object"));
    if (!objectClass) return nullptr;
    LocalRef<jobjectArray> pair(env, env->NewObjectArray(2, objectClass.get(), nullptr));
    if (!pair) return nullptr;
    env->SetObjectArrayElement(pair.get(), 0, handles.get());
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(pair.get(), 1, names.get());
    // release() hands the reference to the caller; the other local references are dropped on
    // return, and the pair keeps its arrays alive.
    return env->ExceptionCheck() ? nullptr : pair.release();
}

// The target of an object-manager symbolic link; prints why when it fails.
bool linkTarget(const wchar_t* link, std::wstring& target) {
    if (!openLink || !queryLink) {
        writeStandard(STD_OUTPUT_HANDLE, L"did not find functions\n");
        return false;
    }
    USHORT bytes = static_cast<USHORT>(wcslen(link) * sizeof(wchar_t));
    UNICODE_STRING name{bytes, bytes, const_cast<PWSTR>(link)};
    // No attribute flags: the name is matched case-sensitively.
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &name;
    NtHandle handle;
    NTSTATUS status = openLink(handle.put(), GENERIC_READ, &attributes);
    if (!succeeded(status)) {
        // A 32-bit status code: zero-extended to the pointer's width, not sign-extended.
        writeStandard(STD_OUTPUT_HANDLE, formatText(L"could not open link %s %p\n", link,
                                                    reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<ULONG>(status)))));
        return false;
    }
    UNICODE_STRING answer{0, 0, nullptr};
    ULONG needed = 0;
    bool found = false;
    // Asking with no room makes the system report the size through needed. Every other status,
    // success included, is treated as a failure.
    if (queryLink(handle.get(), &answer, &needed) != bufferTooSmall) {
        writeStandard(STD_OUTPUT_HANDLE, formatText(L"could not query link length %s\n", link));
    } else {
        // One character more than needed, which the maximum length counts as well: 46 bytes give
        // 24 characters and a maximum of 48.
        std::vector<wchar_t> buffer(needed / sizeof(wchar_t) + 1);
        answer = UNICODE_STRING{0, static_cast<USHORT>(needed + sizeof(wchar_t)), buffer.data()};
        if (!succeeded(queryLink(handle.get(), &answer, &needed))) {
            writeStandard(STD_OUTPUT_HANDLE, formatText(L"could not query link %s\n", link));
        } else {
            // The answer is counted, not necessarily terminated, so its byte length decides where
            // the text ends.
            target.assign(answer.Buffer, answer.Length / sizeof(wchar_t));
            found = true;
        }
    }
    return found;
}

}  // namespace

PLATFORM_NATIVE(jobject, Win32Handle, list0)(JNIEnv* env, jclass) {
    return nativeBoundary<jobject>(nullptr, [&]() -> jobject {
        std::vector<HeldFile> files;
        // Null stands for a failed listing. A process without named files still gets its pair of
        // arrays.
        return listOpenFiles(files) ? openFilesArray(env, files) : nullptr;
    });
}

PLATFORM_NATIVE(jboolean, Win32Handle, close0)(JNIEnv*, jclass, jint handle) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        if (!duplicate) return JNI_FALSE;
        Handle copy;
        HANDLE source = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<ULONG>(handle)));
        // The option closes the source handle as part of duplicating it; the copy is closed when
        // it leaves scope. Whatever still uses that handle number in this process then holds a
        // closed handle.
        return succeeded(duplicate(GetCurrentProcess(), source, GetCurrentProcess(), copy.put(), 0, 0,
                                   duplicateCloseSource))
                   ? JNI_TRUE
                   : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jstring, Win32Handle, getDeviceName0)(JNIEnv* env, jclass, jstring link) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        // The name goes into a counted string of 16-bit byte lengths: a longer
        // one would wrap and open a shorter prefix of it.
        constexpr jsize longestLink = USHRT_MAX / sizeof(wchar_t);
        // The limit is 65535 / 2 = 32767 characters, or 65534 bytes. It is checked before the
        // conversion, and null is the answer for each failure.
        if (!link || env->GetStringLength(link) > longestLink) return nullptr;
        auto linkText = javaStringToWide(env, link);
        if (!linkText) return nullptr;
        std::wstring target;
        return linkTarget(linkText.get(), target) ? newJavaString(env, target).release() : nullptr;
    });
}
