// An icon file (.ico) as the icon-group and icon resources that Windows
// loads an executable's icon from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IconImage {
    // The group entry's first 12 bytes: width, height, colours, reserved,
    // planes, bit count, size; the id follows when the group is written.
    std::string directoryEntry;
    std::string data;  // a PNG stream or a BITMAPINFOHEADER-started DIB
};

// Throws InputError naming the file and what is wrong with it.
std::vector<IconImage> readIconFile(const std::string& path);

// The RT_GROUP_ICON data for the images, given the RT_ICON id of each.
std::string iconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids);

// The RT_ICON ids a group's data refers to; throws InputError when it is cut.
std::vector<uint16_t> iconGroupIds(const std::string& group);
