// Checks the appended data against the CRC-32 stored in its header before
// anything is extracted.
#pragma once

#include <windows.h>

#include <string>

enum class IntegrityResult {
    intact,       // or the check is off
    damaged,      // the checksum does not match
    readFailed,   // the covered bytes could not be read
    dataFailure,  // the header could not be read (the reader's text)
};

struct IntegrityOutcome {
    IntegrityResult result = IntegrityResult::intact;
    std::wstring failure;
};

IntegrityOutcome verifyIntegrity(HWND window);
