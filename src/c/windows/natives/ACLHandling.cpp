// One access-control entry added to the DACL of a file, directory or
// registry key.
#include <windows.h>

#include <aclapi.h>

#include "base/TextFormat.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/NativeSupport.h"
#include "natives/SecurityIds.h"

namespace {

// The trustee's SID by kind: 1 Authenticated Users, 3 the given account,
// 5 Power Users (the built-in group with relative id 547), else Everyone.
std::vector<BYTE> trusteeSid(jint kind, const wchar_t* account) {
    // An unusable account is expected to show as an empty vector, the same failure sign as below,
    // which addACE turns into false.
    if (kind == 3) return accountSid(account);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    AllocatedSid sid;
    // The count after the authority must match the number of ids given: one for Authenticated
    // Users (S-1-5-11) and Everyone (S-1-1-0), two for Power Users (S-1-5-32-547).
    BOOL built =
        kind == 1 ? AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, sid.put())
        : kind == 5 ? AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_POWER_USERS, 0, 0,
                                               0, 0, 0, 0, sid.put())
                    : AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, sid.put());
    if (!built) return {};
    // The SID is copied out by its own length, because sid ends with this function.
    const BYTE* bytes = static_cast<const BYTE*>(sid.get());
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid.get()));
}

// Reads the present DACL, merges one entry into it and writes the result back. A failing step is
// reported on standard output and ends the work, so nothing is written unless the merge succeeded.
bool addEntry(wchar_t* path, SE_OBJECT_TYPE type, DWORD access, PSID trustee) {
    // The descriptor must therefore stay alive until SetEntriesInAclW has read the old list.
    PACL oldAcl = nullptr;  // inside the descriptor
    LocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    LocalMemory<PACL> newAcl;
    DWORD result = GetNamedSecurityInfoW(path, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl, nullptr,
                                         descriptor.put());
    if (result != ERROR_SUCCESS) {
        writeStandard(STD_OUTPUT_HANDLE, formatText(L"GetNamedSecurityInfo Error %u %s\n", result, path));
        return false;
    }
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = access;
    // Granting adds to the rights the trustee already has, where SET_ACCESS would replace them.
    entry.grfAccessMode = GRANT_ACCESS;
    // Files and folders below a directory, or subkeys below a key, inherit the entry.
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    // With the SID form this field carries a SID pointer, not text.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee);
    result = SetEntriesInAclW(1, &entry, oldAcl, newAcl.put());
    if (result != ERROR_SUCCESS) {
        writeStandard(STD_OUTPUT_HANDLE, formatText(L"SetEntriesInAcl Error %u\n", result));
    } else {
        // Only the DACL is named, so the owner, group and audit list stay as they are.
        result = SetNamedSecurityInfoW(path, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl.get(), nullptr);
        if (result != ERROR_SUCCESS)
            writeStandard(STD_OUTPUT_HANDLE, formatText(L"SetNamedSecurityInfo Error %u\n", result));
    }
    return result == ERROR_SUCCESS;
}

}  // namespace

PLATFORM_NATIVE(jboolean, ACLHandling, addACE)(JNIEnv* env, jclass, jstring path, jboolean registryKey, jboolean read,
                                               jboolean write, jboolean execute, jboolean all, jint trusteeKind,
                                               jstring account) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        std::unique_ptr<wchar_t[]> pathText, accountText;
        // Only the path is required here, as the account matters for kind 3 alone.
        if (!wideArguments(env, {{path, &pathText}, {account, &accountText}}) || !pathText) return JNI_FALSE;
        // The flags combine freely: read and write give 0x80000000 | 0x40000000 = 0xC0000000.
        DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0) | (execute ? GENERIC_EXECUTE : 0) |
                       (all ? GENERIC_ALL : 0);
        // Must outlive addEntry, which receives a pointer into this vector.
        std::vector<BYTE> sid = trusteeSid(trusteeKind, accountText.get());
        if (sid.empty()) return JNI_FALSE;
        return addEntry(pathText.get(), registryKey ? SE_REGISTRY_KEY : SE_FILE_OBJECT, access, sid.data()) ? JNI_TRUE
                                                                                                            : JNI_FALSE;
    });
}
