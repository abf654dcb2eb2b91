/*
 * Turns SIDs into their string form and accounts into raw SID bytes. An account is first parsed as
 * a SID string, and a failed parse leads on to a name lookup. Results are copies, so they outlive
 * the system's buffers, and an empty one is the only sign of failure.
 */
#include "natives/SecurityIds.h"

const SystemFunction<decltype(&ConvertSidToStringSidW)> convertSidToStringSid{L"advapi32.dll",
                                                                                  "ConvertSidToStringSidW"};
const SystemFunction<decltype(&ConvertStringSidToSidW)> convertStringSidToSid{L"advapi32.dll",
                                                                                  "ConvertStringSidToSidW"};

std::wstring sidToString(PSID sid) {
    LocalMemory<LPWSTR> text;
    if (!convertSidToStringSid || !sid || !convertSidToStringSid(sid, text.put())) return {};
    return text.get();
}

std::vector<BYTE> accountSid(const wchar_t* account) {
    if (!convertStringSidToSid || !account) return {};
    LocalMemory<PSID> sid;
    if (convertStringSidToSid(account, sid.put())) {
        const BYTE* bytes = static_cast<const BYTE*>(sid.get());
        return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid.get()));
    }
    return namedAccountSid(account);
}

std::vector<BYTE> namedAccountSid(const wchar_t* name) {
    std::vector<BYTE> found(8192, 0);
    std::vector<wchar_t> domain(8192);
    DWORD sidSize = static_cast<DWORD>(found.size()), domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use;
    if (!name || !LookupAccountNameW(nullptr, name, found.data(), &sidSize, domain.data(), &domainSize, &use)) return {};
    // The buffer starts at 8192 bytes; a SID with five subauthorities, for instance, is cut to 8 +
    // 5 * 4 = 28.
    found.resize(GetLengthSid(found.data()));
    return found;
}
