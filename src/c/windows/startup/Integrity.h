// Checks the appended data against the CRC-32 stored in its header before
// anything is extracted.
#pragma once

#include <windows.h>

// Returns when intact or when the check is off; otherwise ends the process.
void verifyIntegrity(HWND window);
