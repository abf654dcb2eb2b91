// Copies the embedded files behind the configuration block into the
// extraction directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Results of the extraction steps.
enum ExtractResult : int { extractOk = 0, extractSourceShort = 1, extractTargetFailed = 2 };

int extractFiles();
int extractFile(HANDLE executable, const std::string& targetPath);
int copyChunked(HANDLE source, HANDLE target, int64_t size, bool unscramble);
// The first names of key 2003 (at most key 2002 of them), empty names skipped.
std::vector<std::string> embeddedFileNames(bool stopAtEmpty);
