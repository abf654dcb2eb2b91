// Security identifiers, shared by the account, access control and dialog
// natives.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/SystemLibrary.h"

// A function of advapi32, which the process has loaded, looked up at run
// time: some exist only on newer systems.
template <typename Function>
Function advapiFunction(const char* name) {
    return moduleFunction<Function>(GetModuleHandleW(L"advapi32.dll"), name);
}

// The standard string form (S-1-5-...) of a SID; empty when it cannot be made.
std::wstring sidToString(PSID sid);
// An account given as a SID string, or else as an account name on this
// system; empty when it names nothing.
std::vector<BYTE> accountSid(const wchar_t* account);
// The SID of an account name on this system; empty when there is none.
std::vector<BYTE> namedAccountSid(const wchar_t* name);
