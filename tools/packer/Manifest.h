// Reads and checks a build manifest (JSON) into what the writer stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ResourceOptions.h"

// A configuration value (Windows-1252 bytes) or a message (UTF-16LE bytes).
struct TextEntry {
    int32_t key;
    std::string bytes;
};

struct LanguageSet {
    std::string tag;
    std::vector<TextEntry> messages;
};

struct EmbeddedFile {
    std::string storedName;  // Windows-1252, "\" between directory and file
    std::string sourcePath;  // empty when the content is inline
    std::string inlineContent;
    std::string runtimeDirectory;  // set for the runtime archive, which the build writes first
    uint64_t size;
    bool extract = true;  // false: data the Java side reads from the installer itself
};

struct Package {
    bool checksum = true;
    int width = 32;  // of the launcher the installer needs (32 or 64)
    std::vector<TextEntry> config;
    std::vector<TextEntry> messages;
    std::vector<LanguageSet> languages;
    std::vector<EmbeddedFile> files;
    ResourceOptions resources;
};

// Throws InputError naming the manifest and the offending key, entry or file.
Package loadManifest(const std::string& path);
