// Locates the end of a PE program image inside a file.
#pragma once

#include <cstdint>

#include "FileIo.h"

// Offset just behind the raw data of the last section-table entry, where the
// appended data starts. Throws InputError when the headers do not describe
// an image that can be cut there.
uint64_t peImageEnd(ByteReader& reader);
