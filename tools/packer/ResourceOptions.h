// The manifest's "resources": the installer's own icon, version block and
// splash images, read and checked before anything is written, and put into
// the launcher's resources at build time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IconFile.h"
#include "ResourceTree.h"

struct SplashImage {
    uint16_t id;  // 10000 + n for the scale 1 + 0.25 n
    std::string data;
};

struct ResourceOptions {
    std::vector<IconImage> icon;
    std::string versionBlock;  // RT_VERSION data; empty when not given
    std::vector<SplashImage> splash;
    std::vector<std::string> sourceFiles;  // the files read, which the output must not replace

    bool empty() const { return icon.empty() && versionBlock.empty() && splash.empty(); }
};

// The launcher's icon group, which its dialogs and Explorer show.
constexpr uint16_t applicationIconGroup = 1001;
constexpr uint16_t splashImageBaseId = 10000;

// `fail` turns a message into the manifest's error. File paths are relative
// to `baseDirectory` unless absolute.
using ManifestFailure = std::function<void(const std::string&)>;
ResourceOptions readResourceOptions(const nlohmann::ordered_json& resources, const std::filesystem::path& baseDirectory,
                                    const ManifestFailure& fail);

// Replaces the icon group 1001 (and the icons only it used), the version
// block and the splash images of the same ids; every other entry stays as it is.
void applyResourceOptions(const ResourceOptions& options, std::vector<ResourceEntry>& entries);
