// Security identifiers, shared by the account, access control and dialog
// natives.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "base/SystemLibrary.h"
#include "base/WinHandles.h"

// advapi32's SID string conversions, which older systems lack.
extern const SystemFunction<decltype(&ConvertSidToStringSidW)> convertSidToStringSid;
extern const SystemFunction<decltype(&ConvertStringSidToSidW)> convertStringSidToSid;

// A SID from AllocateAndInitializeSid.
struct FreeSidTraits {
    using Type = PSID;
    static void close(PSID sid) { FreeSid(sid); }
};
using AllocatedSid = Owned<FreeSidTraits>;

// The standard string form (S-1-5-...) of a SID; empty when it cannot be made.
std::wstring sidToString(PSID sid);
// An account given as a SID string, or else as an account name on this
// system; empty when it names nothing.
std::vector<BYTE> accountSid(const wchar_t* account);
// The SID of an account name on this system; empty when there is none.
std::vector<BYTE> namedAccountSid(const wchar_t* name);
