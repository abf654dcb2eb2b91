// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result inverted), the one zlib and PNG use. Shared by launcher
// and packer so both agree. zlib's crc32 (which both link anyway) works a
// word at a time: under Wine about eight times the speed of a byte table.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace Crc32 {

inline void crcInit(uint32_t& state) { state = 0xFFFFFFFFu; }

// zlib takes and returns the finished (inverted) value; the state here stays
// the running, uninverted register.
inline void crcUpdate(uint32_t& state, const void* bytes, size_t count) {
    const auto* p = static_cast<const Bytef*>(bytes);
    uLong crc = ~state;
    while (count > 0) {
        uInt piece = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
        crc = crc32(crc, p, piece);
        p += piece;
        count -= piece;
    }
    state = ~static_cast<uint32_t>(crc);
}

inline uint32_t crcFinal(uint32_t state) { return ~state; }

}  // namespace Crc32
