// Reading the data appended behind the executable's program image: the
// configuration and message stores at start-up, and the readers shared with
// extraction and the integrity check. Nothing here ends the process: a
// failure is returned with the text the user is to see.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/LauncherState.h"
#include "base/WinHandles.h"

// The executable's own file, read from its start; a failed open is a failed
// reader. It owns the file, so it moves but is never copied.
struct DataReader {
    Handle file;
    std::wstring failure;  // the first failure's text; "" while every step succeeded
    bool failed() const { return !failure.empty(); }
};

// Opens the file ("Error opening media file." when it cannot be).
void openOwnFile(DataReader& reader);
// Moves behind the raw data of the last section, where the appended data starts.
void seekToAppendedData(DataReader& reader);

// Each reads exactly its bytes; a short read fails the reader with its
// text, and every later read gives 0 or "".
int16_t readInt16(DataReader& reader);
int32_t readInt32(DataReader& reader);
int64_t readInt64(DataReader& reader);
std::string readString(DataReader& reader);
std::wstring readWideString(DataReader& reader);

struct AppendedDataResult {
    std::wstring failure;   // "" when the stores were read completely
    std::string localeTag;  // the language whose message set was applied
};
// Fills the configuration and message stores; records where the embedded files start.
AppendedDataResult readAppendedData(const ArgumentList& arguments);
