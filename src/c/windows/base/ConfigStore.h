// The configuration and message stores: integer key to narrow text, and
// integer key to UTF-16 text, filled once from the appended data at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "AppendedFormat.h"

void storeConfig(int32_t key, std::string value);
void storeMessage(int32_t key, std::wstring value);

// Accessors; a missing key is an empty value (0 as integer). Wide results
// are cut to the 5,999 characters the callers' buffers hold.
std::wstring messageText(int key);
std::wstring messageOrConfig(int key);
// A printf-formatted message (see MessageFormats.h) with the arguments its
// table entry names. A text whose conversions do not fit them is logged and
// returned as written: a hand-made installer must not make the formatter
// read arguments that were never passed.
std::wstring formattedMessage(int key, ...);
std::wstring configWide(int key, size_t size = AppendedFormat::valueBufferUnits);
std::string configCopy(int key, size_t size);
std::string configDup(int key);
int configInt(int key);
