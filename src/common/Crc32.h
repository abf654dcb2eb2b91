// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), one byte at a time
// through a 256-entry table. Shared by launcher and packer so both agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Crc32 {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> table = makeTable();

inline void crcInit(uint32_t& state) { state = 0xFFFFFFFFu; }

inline void crcUpdate(uint32_t& state, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t c = state;
    for (size_t i = 0; i < count; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    state = c;
}

inline uint32_t crcFinal(uint32_t state) { return ~state; }

}  // namespace Crc32
