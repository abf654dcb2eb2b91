// Reads and fixes up the PE headers of a program image inside a file.
#pragma once

#include <cstdint>

#include "FileIo.h"

// Where the fields that packing touches lie (file offsets).
struct PeLayout {
    uint64_t imageEnd;              // behind the raw data of the last section-table entry
    uint64_t checksumOffset;        // the optional header's CheckSum
    uint64_t symbolTableOffset;     // the file header's PointerToSymbolTable, NumberOfSymbols behind it
    uint64_t securityEntryOffset;   // the security directory entry; 0 when the optional header has none
    uint32_t certificateOffset;     // what that entry says: a file offset, not an address
    uint32_t certificateSize;
};

// Throws InputError when the headers do not describe an image that can be cut
// at its end.
PeLayout readPeLayout(ByteReader& reader);

// Offset just behind the raw data of the last section-table entry, where the
// appended data starts.
uint64_t peImageEnd(ByteReader& reader);

// The PE header checksum, built from pieces of the file in any order: the
// 16-bit words of the file summed with end-around carry, plus the file length.
// The CheckSum field itself must be added as zeros (or left out).
class PeChecksum {
public:
    void add(uint64_t fileOffset, const char* data, size_t size);
    uint32_t value(uint64_t fileLength) const;

private:
    uint64_t sum_ = 0;
};
