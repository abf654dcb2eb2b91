// Little-endian fields inside an in-memory byte string, bounds-checked.
#pragma once

#include <cstdint>
#include <string>

#include "FileIo.h"

// Throws InputError naming the field when it does not fit into the bytes.
inline uint64_t readField(const std::string& bytes, uint64_t offset, int width, const std::string& what) {
    if (offset > bytes.size() || bytes.size() - offset < uint64_t(width))
        throw InputError(what + " at offset " + std::to_string(offset) + " lies outside the " +
                         std::to_string(bytes.size()) + " bytes");
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + uint64_t(i)]);
    return value;
}

inline uint16_t read16(const std::string& b, uint64_t at, const std::string& what) {
    return static_cast<uint16_t>(readField(b, at, 2, what));
}
inline uint32_t read32(const std::string& b, uint64_t at, const std::string& what) {
    return static_cast<uint32_t>(readField(b, at, 4, what));
}

// Overwrites a field that the caller knows to lie inside the bytes.
inline void write32(std::string& bytes, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + uint64_t(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void append16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
inline void append32(std::string& out, uint32_t value) { appendInt32(out, static_cast<int32_t>(value)); }

inline void padTo(std::string& out, size_t alignment) {
    while (out.size() % alignment != 0) out.push_back('\0');
}

inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}
