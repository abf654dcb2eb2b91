#include "natives/SecurityIds.h"

#include <sddl.h>

std::wstring sidToString(PSID sid) {
    auto convert = advapiFunction<decltype(&ConvertSidToStringSidW)>("ConvertSidToStringSidW");
    LPWSTR text = nullptr;
    if (!convert || !sid || !convert(sid, &text)) return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::vector<BYTE> accountSid(const wchar_t* account) {
    auto convert = advapiFunction<decltype(&ConvertStringSidToSidW)>("ConvertStringSidToSidW");
    if (!convert || !account) return {};
    PSID sid = nullptr;
    if (convert(account, &sid)) {
        const BYTE* bytes = static_cast<const BYTE*>(sid);
        std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
        LocalFree(sid);
        return copy;
    }
    return namedAccountSid(account);
}

std::vector<BYTE> namedAccountSid(const wchar_t* name) {
    std::vector<BYTE> found(8192, 0);
    std::vector<wchar_t> domain(8192);
    DWORD sidSize = static_cast<DWORD>(found.size()), domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use;
    if (!name || !LookupAccountNameW(nullptr, name, found.data(), &sidSize, domain.data(), &domainSize, &use)) return {};
    found.resize(GetLengthSid(found.data()));
    return found;
}
