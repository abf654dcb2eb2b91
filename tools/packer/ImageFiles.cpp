/*
 * Loads an image file into memory and checks the structure of PNG, GIF and JPEG data without
 * decoding any pixels. checkSplashImage picks the checker by the leading bytes and makes sure that
 * each error starts with the path; checkPng is also used on its own for images inside icons. Reads
 * go through the bounds-checked ByteFields functions or follow a length check, so a short file
 * ends in an InputError.
 */
#include "ImageFiles.h"

#include <cstdio>

#include "ByteFields.h"
#include "Crc32.h"
#include "FileIo.h"

namespace {

const std::string pngSignature("\x89PNG\r\n\x1a\n", 8);

uint32_t bigEndian32(const std::string& data, uint64_t at, const std::string& what) {
    // Read as little-endian for the bounds check, then turned round: bytes 00 00 01 00 arrive as
    // 0x00010000 and leave as 0x00000100, which is 256.
    const uint32_t little = read32(data, at, what);
    return (little >> 24) | ((little >> 8) & 0xFF00) | ((little << 8) & 0xFF0000) | (little << 24);
}

uint16_t bigEndian16(const std::string& data, uint64_t at, const std::string& what) {
    const uint16_t little = read16(data, at, what);
    return static_cast<uint16_t>((little >> 8) | (little << 8));
}

void checkGif(const std::string& data, const std::string& what) {
    // The size follows the 6-byte signature, width first, and is little-endian, unlike in PNG and
    // JPEG.
    if (read16(data, 6, what + " width") == 0 || read16(data, 8, what + " height") == 0)
        throw InputError(what + ": GIF with a zero width or height");
    if (data.back() != ';') throw InputError(what + ": GIF without its trailer (cut short?)");
}

// Walks the markers up to the first frame header, which gives the size.
void checkJpeg(const std::string& data, const std::string& what) {
    // Skips the two-byte start marker that the caller has already matched.
    uint64_t at = 2;
    for (;;) {
        if (static_cast<uint8_t>(data.at(0)) != 0xFF || at + 4 > data.size() || static_cast<uint8_t>(data[at]) != 0xFF)
            throw InputError(what + ": JPEG marker missing at offset " + std::to_string(at));
        const uint8_t marker = static_cast<uint8_t>(data[at + 1]);
        const uint16_t length = bigEndian16(data, at + 2, what + " segment length");
        // C0 to CF are frame headers except for C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding).
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Marker, length and one byte of sample precision come first, 5 bytes in all; height
            // then stands before width.
            if (bigEndian16(data, at + 5, what + " height") == 0 || bigEndian16(data, at + 7, what + " width") == 0)
                throw InputError(what + ": JPEG with a zero width or height");
            break;
        }
        if (length < 2) throw InputError(what + ": JPEG segment with length " + std::to_string(length));
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by the next marker at 20. Lengths below 2 are refused above, as they could not
        // even cover the length field.
        at += 2 + length;
    }
    if (data.compare(data.size() - 2, 2, "\xFF\xD9") != 0) throw InputError(what + ": JPEG without its end marker (cut short?)");
}

}  // namespace

std::string readImageSource(const std::string& path) {
    const File f = openForReading(path);
    const uint64_t size = fileSize(f.get(), path);
    // Resource data sizes are 32-bit, and far less is sensible for an image.
    constexpr uint64_t maxImageSize = 64ull * 1024 * 1024;
    if (size > maxImageSize) throw InputError(path + ": " + std::to_string(size) + " bytes, more than an image may have");
    // fileSize left the file at its end.
    seekTo(f.get(), 0, path);
    std::string data(size, '\0');
    if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) throw InputError(path + ": read failed");
    return data;
}

// Data shorter than the signature simply compares unequal.
bool isPng(const std::string& data) { return data.compare(0, pngSignature.size(), pngSignature) == 0; }

void checkPng(const std::string& data, const std::string& what) {
    if (!isPng(data)) throw InputError(what + ": no PNG signature");
    uint64_t at = pngSignature.size();
    bool first = true;
    for (;;) {
        // 12 bytes is the smallest chunk: length, type and CRC with no data between them. The
        // subtraction cannot wrap, because at never moves past the end.
        if (data.size() - at < 12)
            throw InputError(what + ": PNG stream ends at offset " + std::to_string(data.size()) +
                             " without its IEND chunk (cut short?)");
        const uint32_t length = bigEndian32(data, at, what + " chunk length");
        const std::string type = data.substr(at + 4, 4);
        if (uint64_t{length} + 12 > data.size() - at)
            throw InputError(what + ": PNG chunk \"" + type + "\" at offset " + std::to_string(at) + " is cut short");
        uint32_t crc;
        Crc32::crcInit(crc);
        // The CRC covers type and data but not the length field, hence the start at 4 and the 4
        // extra bytes.
        Crc32::crcUpdate(crc, data.data() + at + 4, length + 4);
        if (Crc32::crcFinal(crc) != bigEndian32(data, at + 8 + length, what + " chunk CRC"))
            throw InputError(what + ": PNG chunk \"" + type + "\" at offset " + std::to_string(at) + " has a wrong CRC");
        // The 8 bytes are width and height, which the next check reads.
        if (first && (type != "IHDR" || length < 8))
            throw InputError(what + ": PNG stream does not start with its IHDR chunk");
        if (first && (bigEndian32(data, at + 8, what) == 0 || bigEndian32(data, at + 12, what) == 0))
            throw InputError(what + ": PNG with a zero width or height");
        first = false;
        at += 12 + uint64_t{length};
        // Bytes after the IEND chunk are not looked at.
        if (type == "IEND") return;
    }
}

void checkSplashImage(const std::string& data, const std::string& path) {
    const std::string what = path + ": not a usable splash image";
    try {
        if (isPng(data)) return checkPng(data, what);
        if (data.compare(0, 6, "GIF87a") == 0 || data.compare(0, 6, "GIF89a") == 0) return checkGif(data, what);
        if (data.compare(0, 2, "\xFF\xD8") == 0) return checkJpeg(data, what);
    } catch (const std::out_of_range&) {
        throw InputError(what + ": cut short");
    } catch (const InputError& e) {
        // The checkers put what in front of their messages; the test keeps it from appearing
        // twice.
        const std::string message = e.what();
        throw InputError(message.rfind(what, 0) == 0 ? message : what + ": " + message);
    }
    throw InputError(what + ": neither PNG, GIF nor JPEG");
}
