/*
 * Converts between the icon file layout and the icon group resource. readIconFile splits a file
 * into images, each with the part of its directory entry that both layouts share; iconGroup joins
 * those parts with resource ids, and iconGroupIds reads the ids back out of a group.
 */
#include "IconFile.h"

#include "ByteFields.h"
#include "FileIo.h"
#include "ImageFiles.h"

namespace {

constexpr size_t iconDirectorySize = 6;
// Both entry kinds share their first 12 bytes. A file entry ends in a 4-byte offset (16), a group
// entry in a 2-byte id (14).
constexpr size_t fileEntrySize = 16;
constexpr size_t groupEntrySize = 14;
constexpr uint16_t iconType = 1;
constexpr uint32_t bitmapInfoHeaderSize = 40;

}  // namespace

std::vector<IconImage> readIconFile(const std::string& path) {
    const std::string file = readImageSource(path);
    const auto fail = [&](const std::string& why) -> InputError { return InputError(path + ": not a usable icon file: " + why); };
    try {
        if (read16(file, 0, "reserved field") != 0 || read16(file, 2, "type field") != iconType)
            throw fail("no icon directory (reserved 0, type 1) at its start");
        const uint16_t count = read16(file, 4, "image count");
        if (count == 0) throw fail("it holds no image");
        std::vector<IconImage> images;
        for (uint16_t i = 0; i < count; ++i) {
            const uint64_t at = iconDirectorySize + uint64_t{i} * fileEntrySize;
            const std::string what = "image " + std::to_string(i);
            const uint32_t size = read32(file, at + 8, what + " size");
            const uint32_t offset = read32(file, at + 12, what + " offset");
            // Added in 64 bits, since two 32-bit values could wrap round and pass the check.
            if (size == 0 || uint64_t{offset} + size > file.size())
                throw fail(what + " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                           ") lies outside the file");
            IconImage image{file.substr(at, 12), file.substr(offset, size)};
            // A bitmap image has no signature of its own, so its 40-byte header size is what
            // identifies it.
            if (!isPng(image.data) && read32(image.data, 0, what + " header size") != bitmapInfoHeaderSize)
                throw fail(what + " is neither a PNG stream nor a device-independent bitmap");
            if (isPng(image.data)) checkPng(image.data, what);
            images.push_back(std::move(image));
        }
        return images;
    } catch (const InputError& e) {
        const std::string message = e.what();
        // Errors made by fail already start with the path and pass unchanged; those from read16,
        // read32 and checkPng know only the field and get the path here.
        if (message.rfind(path + ":", 0) == 0) throw;
        throw fail(message);
    }
}

std::string iconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids) {
    std::string group;
    append16(group, 0);
    append16(group, iconType);
    append16(group, static_cast<uint16_t>(images.size()));
    // ids must hold at least as many entries as images, in the same order; no check is made here.
    for (size_t i = 0; i < images.size(); ++i) {
        group += images[i].directoryEntry;
        append16(group, ids[i]);
    }
    return group;
}

std::vector<uint16_t> iconGroupIds(const std::string& group) {
    const uint16_t count = read16(group, 4, "icon group count");
    std::vector<uint16_t> ids;
    // The id follows the 12 shared bytes: entry 1 starts at 6 + 14 = 20, so its id is at 32.
    for (uint16_t i = 0; i < count; ++i)
        ids.push_back(read16(group, iconDirectorySize + uint64_t{i} * groupEntrySize + 12, "icon group entry"));
    return ids;
}
