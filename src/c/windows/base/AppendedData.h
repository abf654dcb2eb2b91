// The configuration and message stores read from the data appended behind
// the executable's program image, and the readers shared with extraction
// and the integrity check.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/LauncherState.h"

void readAppendedData(const ArgumentList& arguments);

// Fatal ("Error opening media file.") when the file cannot be opened.
HANDLE openOwnFile();
void seekToAppendedData(HANDLE file);

// Each reads exactly its bytes or ends the process with its fatal text.
int16_t readInt16(HANDLE file);
int32_t readInt32(HANDLE file);
int64_t readInt64(HANDLE file);
std::string readString(HANDLE file);
std::wstring readWideString(HANDLE file);

// Accessors; a missing key is an empty value (0 as integer). Wide results
// are cut to the 5,999 characters the callers' buffers hold.
std::wstring messageText(int key);
std::wstring messageOrConfig(int key);
std::wstring configWide(int key, size_t size = 6000);
std::string configCopy(int key, size_t size);
std::string configDup(int key);
int configInt(int key);
