// The resource directory of a PE image: its three-level tree (type, name,
// language) flattened into entries, and a section rebuilt from entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A type or name: a number, or a UTF-16 string when named.
struct ResourceId {
    bool named = false;
    uint16_t number = 0;
    std::u16string name;
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::string data;
};

constexpr uint16_t resourceTypeIcon = 3;
constexpr uint16_t resourceTypeRcData = 10;
constexpr uint16_t resourceTypeGroupIcon = 14;
constexpr uint16_t resourceTypeVersion = 16;
constexpr uint16_t resourceTypeManifest = 24;

inline ResourceId numberedId(uint16_t number) { return {false, number, {}}; }
bool sameId(const ResourceId& a, const ResourceId& b);
// "3", or the name in double quotes as UTF-8.
std::string idText(const ResourceId& id);
// The name as UTF-8, without quotes.
std::string idName(const ResourceId& id);
// "icon", "dialog", ... for the standard numbered types; empty otherwise.
const char* resourceTypeName(const ResourceId& type);

// Gives the bytes at an RVA of the image; throws InputError when they are not there.
using RvaBytes = std::function<std::string(uint32_t rva, uint32_t size, const std::string& what)>;

// Reads the tree at the start of `directory` (the bytes from the directory's
// RVA to its section's end). Throws InputError saying which entry is broken.
std::vector<ResourceEntry> parseResourceTree(const std::string& directory, const RvaBytes& bytesAt);

// The section contents for the entries, mapped at `sectionRva`: directory
// tables, name strings, data entries, then the data, each item 8-aligned.
std::string buildResourceTree(std::vector<ResourceEntry> entries, uint32_t sectionRva);
