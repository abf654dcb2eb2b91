// Who the installer runs as, elevation, local accounts and groups, account
// names, profile directories and local-policy account rights.
#include <windows.h>

#include <lm.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <userenv.h>

#include <climits>

#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/SecurityIds.h"

namespace {

// Sizes, in UTF-16 units, the fixed buffers for account names, domains and profile paths. Nothing
// is retried with a larger buffer, so a longer text makes the system call fail and is reported
// like any other error.
constexpr size_t textUnits = 8192;

namespace token {
const SystemFunction<decltype(&AllocateAndInitializeSid)> allocateSid{L"advapi32.dll", "AllocateAndInitializeSid"};
const SystemFunction<decltype(&EqualSid)> equalSid{L"advapi32.dll", "EqualSid"};
const SystemFunction<decltype(&GetTokenInformation)> information{L"advapi32.dll", "GetTokenInformation"};
const SystemFunction<decltype(&OpenProcessToken)> openProcess{L"advapi32.dll", "OpenProcessToken"};
const SystemFunction<decltype(&OpenThreadToken)> openThread{L"advapi32.dll", "OpenThreadToken"};
// Must hold before callerToken, informationSize or readInformation is used, because those call
// through the pointers without testing them.
bool bound() { return allocateSid && equalSid && information && openProcess && openThread; }
}  // namespace token

// The calling thread's impersonation token when it has one, else the process's.
Handle callerToken() {
    Handle handle;
    // TRUE has the access check made against the process's own identity, so a thread impersonating
    // a weak account can still open its token. When both calls fail the handle stays empty, which
    // callers test for.
    if (!token::openThread(GetCurrentThread(), TOKEN_QUERY, TRUE, handle.put()))
        token::openProcess(GetCurrentProcess(), TOKEN_QUERY, handle.put());
    return handle;
}

// The size a token information class needs; 0 when the query fails otherwise.
DWORD informationSize(HANDLE handle, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    // The probe passes no buffer, so the expected outcome is a failure with
    // ERROR_INSUFFICIENT_BUFFER and the needed byte count in size. Success or another error gives
    // no usable size.
    if (token::information(handle, kind, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    return size;
}

// Expects the size informationSize gave. SIDs in the structure read are pointers into this same
// buffer, so out must outlive every use of them.
bool readInformation(HANDLE handle, TOKEN_INFORMATION_CLASS kind, std::vector<BYTE>& out, DWORD size) {
    out.assign(size, 0);
    return token::information(handle, kind, out.data(), size, &size) != 0;
}


// Compares whole strings, and a null SID text is simply no match.
bool isWellKnownService(const wchar_t* sid) {
    return sid && (!wcscmp(sid, L"S-1-5-18") || !wcscmp(sid, L"S-1-5-19") || !wcscmp(sid, L"S-1-5-20"));
}
// The nine characters compared include the last hyphen: S-1-5-32-544 matches, S-1-5-321-1 does
// not.
bool isBuiltinDomain(const wchar_t* sid) { return sid && !wcsncmp(sid, L"S-1-5-32-", 9); }

// The name and domain mean something only while error is 0; lookUpSid leaves both empty otherwise.
struct AccountName {
    std::wstring name, domain;
    DWORD error = 0;
};

AccountName lookUpSid(PSID sid) {
    std::vector<wchar_t> name(textUnits), domain(textUnits);
    // Both sizes go in as buffer capacities in characters, and the call overwrites them with the
    // lengths it found.
    DWORD nameSize = textUnits, domainSize = textUnits;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use))
        return {{}, {}, GetLastError()};
    return {name.data(), domain.data(), 0};
}

using LocalSid = LocalMemory<PSID>;

// The result is empty when the text is not a SID. Callers must first check that
// convertStringSidToSid is bound and that the text is not null, and they take the reason from
// GetLastError.
LocalSid stringToSid(const wchar_t* text) {
    LocalSid sid;
    convertStringSidToSid(text, sid.put());
    return sid;
}

// netapi32 is not imported: older systems load it only on demand.
namespace net {
const SystemFunction<decltype(&NetUserAdd)> userAdd{L"netapi32.dll", "NetUserAdd"};
const SystemFunction<decltype(&NetUserGetInfo)> userGetInfo{L"netapi32.dll", "NetUserGetInfo"};
const SystemFunction<decltype(&NetUserDel)> userDel{L"netapi32.dll", "NetUserDel"};
const SystemFunction<decltype(&NetLocalGroupAdd)> groupAdd{L"netapi32.dll", "NetLocalGroupAdd"};
const SystemFunction<decltype(&NetLocalGroupGetInfo)> groupGetInfo{L"netapi32.dll", "NetLocalGroupGetInfo"};
const SystemFunction<decltype(&NetLocalGroupAddMembers)> groupAddMembers{L"netapi32.dll", "NetLocalGroupAddMembers"};
const SystemFunction<decltype(&NetLocalGroupDel)> groupDel{L"netapi32.dll", "NetLocalGroupDel"};
const SystemFunction<decltype(&NetApiBufferFree)> bufferFree{L"netapi32.dll", "NetApiBufferFree"};
// addUser calls these without testing them, so addUser0 demands the whole set first. The two
// delete natives need one function each and test just that one.
bool all() { return userAdd && userGetInfo && userDel && groupAdd && groupGetInfo && groupAddMembers && groupDel && bufferFree; }

// A buffer the network functions allocated.
struct BufferTraits {
    using Type = LPBYTE;
    // Calls bufferFree untested, which holds because buffers are made only in addUser, after all()
    // has succeeded.
    static void close(LPBYTE buffer) { bufferFree(buffer); }
};
using Buffer = Owned<BufferTraits>;
}  // namespace net

// Gives the step number and then the system's status: step 1 refused with status 5 reads "1 5".
std::wstring errorText(int number, NET_API_STATUS status) {
    return formatText(L"%d %d", number, static_cast<int>(status));
}

// The text addUser0 answers: the user's SID (with the group's SID and
// whether the group was made here), or an error number and status.
std::wstring addUser(const wchar_t* user, const wchar_t* password, const wchar_t* comment,
                     const wchar_t* group, const wchar_t* groupComment, bool createGroup, bool failIfGroupExists) {
    // Works in a fixed order: group, account, the account's SID, membership, SID texts. The
    // leading number of an error names the step: 1 or 6 for the group, 2 for the account, 3 for
    // reading it back, 4 for the membership, 5 for the SID text. With 3, 4 or 5 the account has
    // already been made.
    bool groupCreated = false;
    if (group && createGroup) {
        LOCALGROUP_INFO_1 info{const_cast<LPWSTR>(group), const_cast<LPWSTR>(groupComment)};
        NET_API_STATUS status = net::groupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), nullptr);
        // Either status can report a name already taken. Unless failIfGroupExists is set, the
        // existing group is then used as it is and groupCreated stays false, so the answer ends in
        // "false".
        bool exists = status == ERROR_ALIAS_EXISTS || status == NERR_GroupExists;
        if (status == 0)
            groupCreated = true;
        else if (!exists || failIfGroupExists)
            return errorText(1, status);
    } else if (group) {
        // Serves only to prove that the group exists; its contents are not read, but the buffer
        // still has to be freed.
        net::Buffer info;
        NET_API_STATUS status = net::groupGetInfo(nullptr, group, 1, info.put());
        if (status != 0) return errorText(6, status);
    }
    // Fields not set below must be zero or null, since the call reads the whole level 1 structure.
    // The structure only borrows the texts, hence the const_casts.
    USER_INFO_1 newUser{};
    newUser.usri1_name = const_cast<LPWSTR>(user);
    newUser.usri1_password = const_cast<LPWSTR>(password);
    newUser.usri1_priv = USER_PRIV_USER;
    newUser.usri1_comment = const_cast<LPWSTR>(comment);
    newUser.usri1_flags = UF_SCRIPT;
    DWORD field = 0;
    NET_API_STATUS status = net::userAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&newUser), &field);
    // This error alone carries a third number, the index of the rejected field, which means
    // something for an invalid parameter: "2 87 3" is status 87 at field 3.
    if (status != 0) return formatText(L"%d %d %d", 2, static_cast<int>(status), static_cast<int>(field));
    net::Buffer buffer;
    // Level 23 is asked for because it carries the SID. userSid points into buffer, so buffer has
    // to live until the function returns.
    status = net::userGetInfo(nullptr, user, 23, buffer.put());
    if (status != 0) return errorText(3, status);
    PSID userSid = reinterpret_cast<USER_INFO_23*>(buffer.get())->usri23_user_sid;
    std::wstring result;
    if (group) {
        LOCALGROUP_MEMBERS_INFO_0 member{userSid};
        status = net::groupAddMembers(nullptr, group, 0, reinterpret_cast<LPBYTE>(&member), 1);
        // An account that is already a member counts as success, as the wanted state is reached.
        if (status != 0 && status != ERROR_MEMBER_IN_ALIAS) result = errorText(4, status);
    }
    // An empty result means that no step has failed so far; a membership error must not be
    // overwritten by the SID.
    if (result.empty()) {
        result = sidToString(userSid);
        if (result.empty()) {
            result = L"5";
        } else if (group) {
            // The vector holding the group's SID is a temporary that lasts to the end of this
            // statement, just long enough for sidToString to read it. If no text comes back, the
            // answer is the user's SID alone, without the true or false.
            std::wstring groupSid = sidToString(namedAccountSid(group).data());
            if (!groupSid.empty()) result += L" " + groupSid + (groupCreated ? L" true" : L" false");
        }
    }
    return result;
}

// Shared by all calls in the process, so that executeElevated0 loads the library at most once.
bool sspiLoaded = false;

}  // namespace

PLATFORM_NATIVE(jstring, Win32UserInfo, getUserSid0)(JNIEnv* env, jclass) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        if (!token::bound() || !convertSidToStringSid) return nullptr;
        Handle handle = callerToken();
        if (!handle) return nullptr;
        std::vector<BYTE> info;
        DWORD size = informationSize(handle.get(), TokenUser);
        if (!size || !readInformation(handle.get(), TokenUser, info, size)) return nullptr;
        // The SID lies inside info, so it is turned into text before info goes away.
        std::wstring sid = sidToString(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
        return sid.empty() ? nullptr : newJavaString(env, sid).release();
    });
}

// Looks for the group S-1-5-32-rid, so a rid of 544 asks about S-1-5-32-544, in the token of
// callerToken, which may be an impersonation token.
PLATFORM_NATIVE(jboolean, Win32UserInfo, isMemberOfGroup0)(JNIEnv*, jclass, jint rid) {
    return nativeBoundary<jboolean>(JNI_TRUE, [&]() -> jboolean {
        // Whatever keeps us from asking counts as membership: the caller then
        // tries and lets the system refuse.
        if (!token::bound()) return JNI_TRUE;
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        AllocatedSid group;
        // Two sub-authorities are used, the built-in domain and the rid; the six zeros only fill
        // the fixed parameter list.
        if (!token::allocateSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, static_cast<DWORD>(rid), 0, 0, 0, 0, 0, 0,
                                group.put()))
            return JNI_TRUE;
        Handle handle = callerToken();
        if (!handle) return JNI_TRUE;
        DWORD size = informationSize(handle.get(), TokenGroups);
        if (!size) return JNI_TRUE;
        std::vector<BYTE> info;
        if (!readInformation(handle.get(), TokenGroups, info, size)) return JNI_FALSE;
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(info.data());
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            const SID_AND_ATTRIBUTES& entry = groups->Groups[i];
            // Present only for deny, as for an administrator who is not elevated: not a member.
            if (token::equalSid(entry.Sid, group.get()) && (entry.Attributes & SE_GROUP_ENABLED) &&
                !(entry.Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
                return JNI_TRUE;
        }
        return JNI_FALSE;
    });
}

// Answers Windows' own numbering: 1 default, 2 full, 3 limited. 0 is none of these and stands for
// any failure. It reads the process's token even while the thread impersonates.
PLATFORM_NATIVE(jint, Win32UserInfo, getElevationType0)(JNIEnv*, jclass) {
    return nativeBoundary<jint>(0, [&]() -> jint {
        Handle handle;
        if (!token::bound() || !token::openProcess(GetCurrentProcess(), TOKEN_QUERY, handle.put())) return 0;
        // This class has a fixed size, so no size probe is needed.
        DWORD type = 0, size = sizeof type;
        return token::information(handle.get(), TokenElevationType, &type, sizeof type, &size) ? static_cast<jint>(type) : 0;
    });
}

PLATFORM_NATIVE(jboolean, Win32UserInfo, executeElevated0)(JNIEnv* env, jclass, jstring file, jstring parameters,
                                                           jstring directory, jint showCommand) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        // The flag is set before the load, so a failed load is not tried again and does not stop
        // the launch.
        if (!sspiLoaded) {
            // Loaded before the shell can pull it in from a less safe place.
            sspiLoaded = true;
            systemLibrary(L"sspicli.dll");
        }
        std::unique_ptr<wchar_t[]> fileText, parametersText, directoryText;
        if (!wideArguments(env, {{file, &fileText}, {parameters, &parametersText}, {directory, &directoryText}}))
            return JNI_FALSE;
        // The "runas" verb asks Windows to start the program elevated. The call does not wait for
        // that program to finish, so the answer says only whether it was started.
        HINSTANCE result = shellExecute(nullptr, L"runas", fileText.get(), parametersText.get(), directoryText.get(),
                                        showCommand);
        // The result is not a real handle: values up to 32 are error codes, so 5 gives false and
        // 42 gives true.
        return reinterpret_cast<INT_PTR>(result) > 32 ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jstring, Win32UserInfo, addUser0)(JNIEnv* env, jclass, jstring user, jstring password, jstring comment,
                                                  jstring group, jstring groupComment, jboolean createGroup,
                                                  jboolean failIfGroupExists) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        // The comments may be absent; an account needs a name and a password.
        if (!user || !password) return nullptr;
        std::unique_ptr<wchar_t[]> userText, passwordText, commentText, groupText, groupCommentText;
        if (!wideArguments(env, {{user, &userText},
                                     {password, &passwordText},
                                     {comment, &commentText},
                                     {group, &groupText},
                                     {groupComment, &groupCommentText}}))
            return nullptr;
        // Checked before anything is created, so a missing function cannot leave the work half
        // done.
        if (!net::all() || !convertSidToStringSid) return nullptr;
        std::wstring result = addUser(userText.get(), passwordText.get(), commentText.get(), groupText.get(),
                                      groupCommentText.get(), createGroup, failIfGroupExists);
        // Wipes this copy of the password before its memory is released, whatever addUser
        // answered. The Java string is not touched.
        SecureZeroMemory(passwordText.get(), wcslen(passwordText.get()) * sizeof(wchar_t));
        return newJavaString(env, result).release();
    });
}

// Answers the system's status, 0 for success; a null user gives ERROR_INVALID_PARAMETER, and -1
// means the system was never asked or the call was cut short. A null server name stands for the
// local computer.
PLATFORM_NATIVE(jint, Win32UserInfo, deleteUser0)(JNIEnv* env, jclass, jstring server, jstring user) {
    return nativeBoundary<jint>(-1, [&]() -> jint {
        if (!user) return ERROR_INVALID_PARAMETER;
        std::unique_ptr<wchar_t[]> serverText, userText;
        if (!wideArguments(env, {{server, &serverText}, {user, &userText}})) return -1;
        return net::userDel ? static_cast<jint>(net::userDel(serverText.get(), userText.get())) : -1;
    });
}

// Follows the same scheme of answers as deleteUser0.
PLATFORM_NATIVE(jint, Win32UserInfo, deleteLocalGroup0)(JNIEnv* env, jclass, jstring server, jstring group) {
    return nativeBoundary<jint>(-1, [&]() -> jint {
        if (!group) return ERROR_INVALID_PARAMETER;
        std::unique_ptr<wchar_t[]> serverText, groupText;
        if (!wideArguments(env, {{server, &serverText}, {group, &groupText}})) return -1;
        return net::groupDel ? static_cast<jint>(net::groupDel(serverText.get(), groupText.get())) : -1;
    });
}

PLATFORM_NATIVE(jstring, Win32UserInfo, getAccountName0)(JNIEnv* env, jclass, jstring sid, jboolean nameOnly) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        auto sidText = javaStringToWide(env, sid);
        if (env->ExceptionCheck()) return nullptr;
        // Stays empty when convertStringSidToSid is not bound. A failure is told from a name by
        // its leading space: a null SID gives " 87".
        std::wstring result;
        const wchar_t* text = sidText.get();
        if (!convertStringSidToSid) {
        } else if (text && !wcscmp(text, L"S-1-5-18")) {
            result = L"NT AUTHORITY\\System";
        } else if (text && !wcscmp(text, L"S-1-5-19")) {
            result = L"NT AUTHORITY\\LocalService";
        } else if (text && !wcscmp(text, L"S-1-5-20")) {
            result = L"NT AUTHORITY\\NetworkService";
        } else {
            LocalSid binary = text ? stringToSid(text) : LocalSid();
            AccountName account = binary ? lookUpSid(binary.get())
                                         : AccountName{{}, {}, text ? GetLastError() : ERROR_INVALID_PARAMETER};
            // The order matters: an error wins over everything, then nameOnly drops the domain.
            // Built-in accounts, and those without a domain, get ".\" in front, and the rest their
            // own domain.
            if (account.error)
                result = formatText(L" %d", static_cast<int>(account.error));
            else if (nameOnly)
                result = account.name;
            else if (isBuiltinDomain(text) || account.domain.empty())
                result = L".\\" + account.name;
            else
                result = account.domain + L"\\" + account.name;
        }
        return newJavaString(env, result).release();
    });
}

const SystemFunction<decltype(&LogonUserW)> logon{L"advapi32.dll", "LogonUserW"};
const SystemFunction<decltype(&GetUserProfileDirectoryW)> profileDirectory{L"userenv.dll", "GetUserProfileDirectoryW"};

// Answers the directory, or a text with a leading space that names the failed step, mostly
// followed by an error code. It logs the account on with its password, because the profile
// directory is looked up through a token.
PLATFORM_NATIVE(jstring, Win32UserInfo, getUserProfileDirectory0)(JNIEnv* env, jclass, jstring sid, jstring password) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        std::unique_ptr<wchar_t[]> sidText, passwordText;
        if (!wideArguments(env, {{sid, &sidText}, {password, &passwordText}})) return nullptr;
        // Once the arguments are converted, every return goes through here, so the password copy
        // is wiped on success and failure alike. A new return must do the same.
        auto answer = [&](const std::wstring& text) {
            if (passwordText) SecureZeroMemory(passwordText.get(), wcslen(passwordText.get()) * sizeof(wchar_t));
            return newJavaString(env, text).release();
        };
        // Callers pass GetLastError() as an argument, so the code is read before the formatting
        // and wiping here can change it.
        auto failure = [&](const wchar_t* what, DWORD code) {
            return answer(formatText(what, static_cast<int>(code)));
        };
        // Its absence has an answer of its own; the function itself stays bound.
        ModuleHandle userenv(GetModuleHandleW(L"advapi32.dll") ? systemLibrary(L"userenv.dll") : nullptr);
        if (!userenv) return failure(L" could not load library %d", GetLastError());
        // Comes before the password is looked at, so these accounts get this answer with or
        // without one. A null SID passes and is caught below.
        if (isWellKnownService(sidText.get())) return answer(L" no user account");
        if (!convertStringSidToSid || !logon || !profileDirectory) return failure(L" could not get functions %d", GetLastError());
        if (!sidText) return failure(L" could not convert sid %d", ERROR_INVALID_PARAMETER);
        LocalSid binary = stringToSid(sidText.get());
        if (!binary) return failure(L" could not convert sid %d", GetLastError());
        AccountName account = lookUpSid(binary.get());
        if (account.error)
            return answer(formatText(L" could not look up account name %d", static_cast<int>(account.error)));
        // "." makes the logon look in the local account database only.
        if (isBuiltinDomain(sidText.get()) || account.domain.empty()) account.domain = L".";
        if (!passwordText) return failure(L" could not get token %d", ERROR_INVALID_PARAMETER);
        Handle token;
        // A network logon is enough, since the token is only used to ask for the directory and no
        // process is started with it.
        if (!logon(account.name.c_str(), account.domain.c_str(), passwordText.get(), LOGON32_LOGON_NETWORK,
                   LOGON32_PROVIDER_DEFAULT, token.put()))
            return failure(L" could not get token %d", GetLastError());
        std::vector<wchar_t> directory(textUnits);
        DWORD size = textUnits;
        if (!profileDirectory(token.get(), directory.data(), &size))
            return failure(L" could not get user profile dir %d", GetLastError());
        return answer(directory.data());
    });
}

namespace lsa {
const SystemFunction<decltype(&LsaOpenPolicy)> openPolicy{L"advapi32.dll", "LsaOpenPolicy"};
const SystemFunction<decltype(&LsaAddAccountRights)> addRights{L"advapi32.dll", "LsaAddAccountRights"};
const SystemFunction<decltype(&LsaRemoveAccountRights)> removeRights{L"advapi32.dll", "LsaRemoveAccountRights"};
const SystemFunction<decltype(&LsaClose)> close{L"advapi32.dll", "LsaClose"};
struct PolicyTraits {
    using Type = LSA_HANDLE;
    // The qualifier is needed: a plain close would find this function itself and recurse.
    static void close(LSA_HANDLE policy) { lsa::close(policy); }
};
using Policy = Owned<PolicyTraits>;
}  // namespace lsa

PLATFORM_NATIVE(jboolean, Win32UserInfo, setLsaAccountRight0)(JNIEnv* env, jclass, jstring account, jstring right,
                                                              jboolean add) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        // The right goes into a counted string of 16-bit byte lengths, its
        // terminator included: a longer name would wrap and name a shorter right.
        constexpr jsize longestRight = USHRT_MAX / sizeof(wchar_t) - 1;
        if (right && env->GetStringLength(right) > longestRight) return JNI_FALSE;
        std::unique_ptr<wchar_t[]> accountText, rightText;
        if (!wideArguments(env, {{account, &accountText}, {right, &rightText}})) return JNI_FALSE;
        if (!lsa::openPolicy || !lsa::addRights || !lsa::removeRights || !lsa::close) return JNI_FALSE;
        // The account is resolved before the policy is opened, so an unknown one answers false
        // without touching the policy.
        std::vector<BYTE> sid = accountSid(accountText.get());
        if (sid.empty()) return JNI_FALSE;
        LSA_OBJECT_ATTRIBUTES attributes{};
        lsa::Policy policy;
        // Opens the local policy. Creating accounts must be allowed because adding a right to an
        // account the policy does not list yet creates its entry.
        if (lsa::openPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, policy.put()) != 0)
            return JNI_FALSE;
        // The string structure takes a writable pointer, so a literal cannot be passed directly.
        wchar_t empty[] = L"";
        wchar_t* name = rightText ? rightText.get() : empty;
        // Cannot overflow thanks to the length check above: 32766 units make 65532 bytes, 65534
        // with the terminator. "SeServiceLogonRight", 19 units, gives 38 and 40.
        USHORT bytes = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
        LSA_UNICODE_STRING lsaRight{bytes, static_cast<USHORT>(bytes + sizeof(wchar_t)), name};
        NTSTATUS status = add ? lsa::addRights(policy.get(), sid.data(), &lsaRight, 1)
                              : lsa::removeRights(policy.get(), sid.data(), right == nullptr, &lsaRight, 1);
        return status == 0 ? JNI_TRUE : JNI_FALSE;
    });
}
