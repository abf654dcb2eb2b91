// Copies the embedded files behind the configuration block into the
// extraction directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct DataReader;

// Results of the extraction steps; the caller decides what the user sees.
enum ExtractResult : int {
    extractOk = 0,
    extractSourceShort = 1,   // the installer ends inside a file's bytes
    extractTargetFailed = 2,  // a file could not be written (disk full)
    extractCreateFailed = 3,  // a file could not be created
    extractReadFailed = 4,    // a size field could not be read, or the file not opened (the reader's text)
    extractCancelled = 5,     // the user cancelled the progress dialog
};

struct ExtractionOutcome {
    int result = extractOk;
    std::wstring failure;  // the reader's text with extractReadFailed
};

ExtractionOutcome extractFiles();
int extractFile(DataReader& executable, const std::string& targetPath);
int copyChunked(HANDLE source, HANDLE target, int64_t size, bool unscramble);
// The first names of key 2003 (at most key 2002 of them), empty names skipped.
std::vector<std::string> embeddedFileNames(bool stopAtEmpty);
