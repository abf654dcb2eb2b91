/*
 * Checks the incremental CRC calls against fixed values and against a bitwise reference, with the
 * data fed whole and in pieces. A state goes through crcInit once, then crcUpdate for each piece
 * in order, then crcFinal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Crc32.h"

namespace {

// Bit by bit from the polynomial: independent of zlib's word-wise tables.
uint32_t referenceCrc(const std::vector<uint8_t>& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

uint32_t crcOf(const void* data, size_t size) {
    uint32_t state;
    Crc32::crcInit(state);
    Crc32::crcUpdate(state, data, size);
    return Crc32::crcFinal(state);
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crcOf("", 0), 0u);  // no bytes: the initial value inverted
    EXPECT_EQ(crcOf("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crcOf("a", 1), 0xE8B7BE43u);
}

TEST(Crc32, PiecesOfAnySizeGiveTheWholeValue) {
    std::vector<uint8_t> data(100000);
    uint32_t x = 12345;
    // A fixed seed makes the same bytes on every run; the top byte is taken because the low bits
    // of such a generator repeat quickly.
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    uint32_t whole = referenceCrc(data);
    EXPECT_EQ(crcOf(data.data(), data.size()), whole);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4095}, size_t{12000}, size_t{65536}}) {
        uint32_t state;
        Crc32::crcInit(state);
        // The last piece may be shorter: 65536 leaves 34464 of the 100000 bytes.
        for (size_t at = 0; at < data.size(); at += piece)
            Crc32::crcUpdate(state, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(Crc32::crcFinal(state), whole) << piece;
    }
}

}  // namespace
