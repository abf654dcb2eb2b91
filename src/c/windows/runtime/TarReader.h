// The tar entries of a runtime archive, read one after another from its
// inflated stream: headers, the size and name rules, long names, the check
// that a name stays inside the destination, and the hand-over of each file
// and directory to the writers (a large file, or one cut short, the reading
// thread writes itself).
#pragma once

#include <windows.h>

#include <string>

struct InflatedStream;
struct FileWriters;

// Headers and padded entry data come in blocks of this size.
constexpr int tarBlockSize = 512;

// One untar run: the archive and the two flags that decide its result.
struct TarReader {
    InflatedStream& archive;
    FileWriters& writers;
    HWND window;
    int total;
    std::string destination;  // absolute
    bool foundFile = false;
    bool success = false;
    DWORD lastProgress = 0;
    int lastPosition = -1;
};

// "" when the system cannot form one.
std::string absolutePath(const std::string& path);
// Reads the next header block; false when the entries end or reading fails.
bool readHeader(TarReader& tar, char* header);
// Extracts or skips the entry whose header was read; false when that fails
// (its failure is logged) or an entry before it failed meanwhile.
bool extractEntry(TarReader& tar, char* header);
