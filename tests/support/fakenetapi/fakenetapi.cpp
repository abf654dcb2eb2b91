// A netapi32.dll for the account natives' tests: Wine's own answers success
// to every account call and changes nothing, so the tests put this one in
// its place to see each answer mapped. FVN_FAKENET sets the answers, as
// "Function=STATUS[:FIELD],..." (others answer 0; FIELD is NetUserAdd's
// index of the bad field); every call is written as one JSON line to the
// file FVN_FAKENET_LOG names. NetUserGetInfo gives the SID
// S-1-5-21-0-0-0-1077, or with FVN_FAKENET_BADSID set one that is not valid.
#include <windows.h>

#include <lm.h>
#include <sddl.h>

#include <cstdlib>
#include <string>

namespace {

// An unset variable gives an empty text, because the buffer starts out as one. Values must fit in
// 2048 units, terminator included.
std::wstring environment(const wchar_t* name) {
    wchar_t value[2048] = L"";
    GetEnvironmentVariableW(name, value, 2048);
    return value;
}

std::string json(const wchar_t* text) {
    // Null is written without quotes, so a test can tell a missing text from an empty one.
    if (!text) return "null";
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminator: "abc" gives n = 4 and a string of 3,
    // and the second call writes its terminator onto the string's own.
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return "\"" + out + "\"";
}

// The fields follow the function's name directly, so they must be empty or begin with a comma.
void record(const char* function, const std::string& fields) {
    std::string line = std::string("{\"call\":\"") + function + "\"" + fields + "}\n";
    // Append access puts each line at the end of the file. Opening and closing it for every call
    // means the lines are there even if the process ends abruptly later.
    HANDLE file = CreateFileW(environment(L"FVN_FAKENET_LOG").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The configured answer of a function, and its field index.
NET_API_STATUS answer(const wchar_t* function, DWORD* field = nullptr) {
    // The added commas let the first and last entries match like the others. With the comma and
    // the "=" in the search text only a whole name matches, so NetLocalGroupAdd does not find the
    // entry for NetLocalGroupAddMembers.
    std::wstring all = L"," + environment(L"FVN_FAKENET") + L",";
    size_t at = all.find(L"," + std::wstring(function) + L"=");
    if (at == std::wstring::npos) return 0;
    // Skips the comma, the name and the "=": in ",NetUserAdd=5:2," the match is at 0 and the name
    // has 10 letters, so the value starts at 12, the "5".
    const wchar_t* value = all.c_str() + at + wcslen(function) + 2;
    wchar_t* end = nullptr;
    NET_API_STATUS status = wcstoul(value, &end, 10);
    // The number ends at the ":", if there is one. Without it the field is left untouched, so the
    // caller must set it beforehand.
    if (field && *end == L':') *field = wcstoul(end + 1, nullptr, 10);
    return status;
}

std::string level(DWORD value) { return ",\"level\":" + std::to_string(value); }

}  // namespace

extern "C" {

NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer) {
    record("NetApiBufferFree", "");
    // Matches the LocalAlloc by which the two GetInfo functions here make their buffers.
    LocalFree(buffer);
    return 0;
}

NET_API_STATUS WINAPI NetLocalGroupAdd(LPCWSTR server, DWORD lvl, LPBYTE buf, LPDWORD) {
    // The level is only logged. The buffer is read as level 1 whatever it says, so callers must
    // pass that structure.
    auto* info = reinterpret_cast<LOCALGROUP_INFO_1*>(buf);
    record("NetLocalGroupAdd", ",\"server\":" + json(server) + level(lvl) + ",\"name\":" + json(info->lgrpi1_name) +
                                   ",\"comment\":" + json(info->lgrpi1_comment));
    return answer(L"NetLocalGroupAdd");
}

NET_API_STATUS WINAPI NetLocalGroupGetInfo(LPCWSTR server, LPCWSTR group, DWORD lvl, LPBYTE* buf) {
    record("NetLocalGroupGetInfo", ",\"server\":" + json(server) + ",\"name\":" + json(group) + level(lvl));
    // The status does not decide whether a buffer is handed out: the caller gets a zeroed one even
    // with an error, and frees it with NetApiBufferFree.
    NET_API_STATUS status = answer(L"NetLocalGroupGetInfo");
    *buf = static_cast<LPBYTE>(LocalAlloc(LPTR, sizeof(LOCALGROUP_INFO_1)));
    return status;
}

NET_API_STATUS WINAPI NetLocalGroupAddMembers(LPCWSTR server, LPCWSTR group, DWORD lvl, LPBYTE buf, DWORD count) {
    LPWSTR sid = nullptr;
    // Only the first member's SID is logged, next to the count of members passed. If the
    // conversion fails, the pointer stays null and the log says null.
    ConvertSidToStringSidW(reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(buf)->lgrmi0_sid, &sid);
    record("NetLocalGroupAddMembers", ",\"server\":" + json(server) + ",\"name\":" + json(group) + level(lvl) +
                                          ",\"count\":" + std::to_string(count) + ",\"sid\":" + json(sid));
    LocalFree(sid);
    return answer(L"NetLocalGroupAddMembers");
}

NET_API_STATUS WINAPI NetLocalGroupDel(LPCWSTR server, LPCWSTR group) {
    record("NetLocalGroupDel", ",\"server\":" + json(server) + ",\"name\":" + json(group));
    return answer(L"NetLocalGroupDel");
}

NET_API_STATUS WINAPI NetUserAdd(LPCWSTR server, DWORD lvl, LPBYTE buf, LPDWORD field) {
    auto* user = reinterpret_cast<USER_INFO_1*>(buf);
    record("NetUserAdd", ",\"server\":" + json(server) + level(lvl) + ",\"name\":" + json(user->usri1_name) +
                             ",\"password\":" + json(user->usri1_password) + ",\"comment\":" + json(user->usri1_comment) +
                             ",\"priv\":" + std::to_string(user->usri1_priv) + ",\"flags\":" +
                             std::to_string(user->usri1_flags) + ",\"home\":" + json(user->usri1_home_dir) +
                             ",\"script\":" + json(user->usri1_script_path));
    // Stays 0 when the configured answer names no field.
    DWORD bad = 0;
    NET_API_STATUS status = answer(L"NetUserAdd", &bad);
    // Callers may pass null if they do not want the index.
    if (field) *field = bad;
    return status;
}

NET_API_STATUS WINAPI NetUserGetInfo(LPCWSTR server, LPCWSTR name, DWORD lvl, LPBYTE* buf) {
    record("NetUserGetInfo", ",\"server\":" + json(server) + ",\"name\":" + json(name) + level(lvl));
    PSID sid = nullptr;
    ConvertStringSidToSidW(L"S-1-5-21-0-0-0-1077", &sid);
    // The structure and its SID share one block, with the SID right behind the structure, so a
    // single NetApiBufferFree releases both. The remaining fields are zero.
    auto* info = static_cast<USER_INFO_23*>(LocalAlloc(LPTR, sizeof(USER_INFO_23) + GetLengthSid(sid)));
    info->usri23_user_sid = reinterpret_cast<BYTE*>(info) + sizeof(USER_INFO_23);
    CopySid(GetLengthSid(sid), info->usri23_user_sid, sid);
    // The first byte of a SID is its revision, which must be 1, so 9 makes it invalid. This comes
    // after the copy, since CopySid needs a valid source and would write the right revision back.
    if (!environment(L"FVN_FAKENET_BADSID").empty()) *static_cast<BYTE*>(info->usri23_user_sid) = 9;  // revision
    LocalFree(sid);
    *buf = reinterpret_cast<LPBYTE>(info);
    // As with the group query, the buffer has been handed out even if the answer is an error.
    return answer(L"NetUserGetInfo");
}

// No accounts are kept, so deleting a name that was never added gives the configured answer too.
NET_API_STATUS WINAPI NetUserDel(LPCWSTR server, LPCWSTR name) {
    record("NetUserDel", ",\"server\":" + json(server) + ",\"name\":" + json(name));
    return answer(L"NetUserDel");
}

}  // extern "C"
