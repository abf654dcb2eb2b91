/*
 * Turns the manifest's "resources" object into checked bytes in memory, then swaps those into a
 * flat list of image resources. Reading goes through Reader, which puts the place in the manifest
 * in front of each message and hands it to the caller's fail function. InputErrors from the icon
 * and splash readers are caught and sent the same way. Applying is a separate, later step that
 * works on the finished options: it removes the entries being replaced and appends the new ones at
 * the end of the list, leaving their order to the tree builder, which sorts.
 */
#include "ResourceOptions.h"

#include <algorithm>
#include <set>

#include "FileIo.h"
#include "ImageFiles.h"
#include "TextEncoding.h"
#include "VersionBlock.h"

using Json = nlohmann::ordered_json;

namespace {

// Resources the launcher carries are US English; new ones join them.
constexpr uint16_t resourceLanguage = 0x0409;
// A scale maps to an id by its distance from 100 in steps of 25: 150 gives offset 2 and id 10002.
// Offset 64 is the last one allowed, which is 1700 percent.
constexpr int splashBasePercent = 100;
constexpr int splashStepPercent = 25;
constexpr int maxSplashOffset = 64;

// Manifest names of the version strings and their names in the block.
const std::pair<const char*, const char*> versionStrings[] = {
    {"companyName", "CompanyName"},         {"fileDescription", "FileDescription"},
    {"fileVersion", "FileVersion"},         {"copyright", "LegalCopyright"},
    {"originalFilename", "OriginalFilename"}, {"productName", "ProductName"},
    {"productVersion", "ProductVersion"}};

// Going through JSON's own escaping keeps a quote or a line break inside a manifest key visible as
// an escape in the message.
std::string quoted(const std::string& s) { return Json(s).dump(); }

// Holds references to the caller's path and callback, so a Reader must not outlive the call that
// made it.
struct Reader {
    const std::filesystem::path& base;
    const ManifestFailure& fail;

    [[noreturn]] void stop(const std::string& message) const {
        fail(message);
        throw InputError(message);  // fail always throws; this keeps the compiler sure of it
    }

    // `where` names the place in the manifest for the message, so each caller passes the field it
    // is reading.
    std::string text(const Json& value, const std::string& where) const {
        if (!value.is_string()) stop(where + " must be a string");
        return value.get<std::string>();
    }

    std::string path(const Json& value, const std::string& where) const {
        // The path operator drops `base` when the right side is absolute, which is how absolute
        // paths stay as given.
        return (base / std::filesystem::path(text(value, where))).string();
    }

    // Doubles as the type check: once it returns, the value is an object and the callers can look
    // fields up in it.
    void onlyFields(const Json& object, const std::string& where, const std::set<std::string>& fields) const {
        if (!object.is_object()) stop(where + " must be a JSON object");
        for (const auto& item : object.items())
            if (!fields.count(item.key())) stop(where + ": unknown field " + quoted(item.key()));
    }

    // "1.2.3.4", fewer parts filled with zeros; each part 0 to 65535.
    std::array<uint16_t, 4> parseVersion(const std::string& s, const std::string& where) const {
        // Starts as all zeros, so parts that are not given stay 0: "1.2" becomes 1, 2, 0, 0.
        std::array<uint16_t, 4> parts{};
        size_t count = 0, start = 0;
        for (;;) {
            // For the last part find returns npos, and the minimum turns that into the end of the
            // string.
            const size_t end = std::min(s.find('.', start), s.size());
            const std::string part = s.substr(start, end - start);
            // The order matters: std::stoul runs last, on one to five digits, so it can neither
            // throw nor overflow. An empty part covers "", "1..2" and "1.", and the count test
            // refuses a fifth part before it is stored.
            if (count == 4 || part.empty() || part.size() > 5 ||
                part.find_first_not_of("0123456789") != std::string::npos || std::stoul(part) > 65535)
                stop(where + " " + quoted(s) + " is not a version of up to four numbers 0 to 65535 joined by \".\"");
            parts[count++] = static_cast<uint16_t>(std::stoul(part));
            if (end == s.size()) return parts;
            start = end + 1;
        }
    }

    // Walks the name table, not the manifest, so the strings enter the block in table order
    // whatever order the manifest uses. fileVersion comes before productVersion there, so a bad
    // file version is reported under its own name before its value is reused as the product
    // version.
    std::string versionResource(const Json& version) const {
        std::set<std::string> names;
        for (const auto& [manifestName, blockName] : versionStrings) names.insert(manifestName);
        onlyFields(version, "resources version", names);
        if (!version.contains("fileVersion")) stop("resources version: missing \"fileVersion\"");
        VersionFields fields;
        for (const auto& [manifestName, blockName] : versionStrings) {
            const auto it = version.find(manifestName);
            const bool isProductVersion = std::string(manifestName) == "productVersion";
            if (it == version.end() && !isProductVersion) continue;
            // The product version is the file version unless given.
            const Json& value = it != version.end() ? *it : version.at("fileVersion");
            const std::string where = std::string("resources version ") + manifestName;
            const std::string utf8 = text(value, where);
            std::u32string decoded;
            // A false result and a marker left in the decoded text both count as ill-formed.
            if (!decodeUtf8(utf8, decoded) || decoded.find(illFormedMarker) != std::u32string::npos)
                stop(where + ": ill-formed UTF-8");
            // The length is counted in decoded characters, not in UTF-8 bytes, so "é" counts as
            // one.
            if (decoded.empty() || decoded.find(U'\0') != std::u32string::npos || decoded.size() > 1000)
                stop(where + " must be 1 to 1,000 characters without NUL");
            if (std::string(manifestName) == "fileVersion") fields.fileVersion = parseVersion(utf8, where);
            if (isProductVersion) fields.productVersion = parseVersion(utf8, where);
            fields.strings.emplace_back(blockName, decoded);
        }
        return versionBlock(fields);
    }

    std::vector<SplashImage> splashImages(const Json& splash) const {
        if (!splash.is_object()) stop("resources splash must be a JSON object");
        std::vector<SplashImage> images;
        for (const auto& item : splash.items()) {
            const std::string& scale = item.key();
            const std::string where = "resources splash " + quoted(scale);
            const bool digits = !scale.empty() && scale.size() <= 4 && scale.find_first_not_of("0123456789") == std::string::npos;
            // With at most four digits std::stoi cannot overflow. Anything else becomes 0 and is
            // refused below.
            const int percent = digits ? std::stoi(scale) : 0;
            // "175" gives offset 3. Integer division hides bad scales, since "130" gives 1 and
            // "90" gives 0, so the check below tests the remainder and the lower bound itself.
            const int offset = (percent - splashBasePercent) / splashStepPercent;
            if (!digits || percent < splashBasePercent || (percent - splashBasePercent) % splashStepPercent != 0 ||
                offset > maxSplashOffset)
                stop(where + ": the scale must be a percentage 100, 125, 150, ... up to " +
                     std::to_string(splashBasePercent + splashStepPercent * maxSplashOffset));
            const std::string file = path(item.value(), where);
            std::string data;
            try {
                data = readImageSource(file);
                checkSplashImage(data, file);
            } catch (const InputError& e) {
                // The image readers know the file but not the manifest field, so the message gains
                // the field here.
                stop(where + ": " + e.what());
            }
            // The highest id is 10064, so the cast to 16 bits loses nothing.
            images.push_back({static_cast<uint16_t>(splashImageBaseId + offset), std::move(data)});
        }
        return images;
    }
};

// The entries that stay keep their order.
void removeIf(std::vector<ResourceEntry>& entries, const std::function<bool(const ResourceEntry&)>& match) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), match), entries.end());
}

// Leaves the language out of the comparison, so removing by this test takes every language of a
// resource, not just US English.
bool isResource(const ResourceEntry& e, uint16_t type, uint16_t id) {
    return sameId(e.type, numberedId(type)) && sameId(e.name, numberedId(id));
}

void replaceIcon(const std::vector<IconImage>& icon, std::vector<ResourceEntry>& entries) {
    // Icons the old group used go with it, unless another group uses them too.
    std::set<uint16_t> oldIcons, keptIcons;
    for (const ResourceEntry& e : entries) {
        if (!sameId(e.type, numberedId(resourceTypeGroupIcon))) continue;
        // Every language of group 1001 counts as old; the icon ids of all other groups are kept.
        std::set<uint16_t>& into = isResource(e, resourceTypeGroupIcon, applicationIconGroup) ? oldIcons : keptIcons;
        for (uint16_t id : iconGroupIds(e.data)) into.insert(id);
    }
    removeIf(entries, [&](const ResourceEntry& e) {
        if (isResource(e, resourceTypeGroupIcon, applicationIconGroup)) return true;
        // If group 1001 uses icons 1, 2 and 3 and another group uses 3, then 1 and 2 go and 3
        // stays.
        return sameId(e.type, numberedId(resourceTypeIcon)) && !e.name.named && oldIcons.count(e.name.number) &&
               !keptIcons.count(e.name.number);
    });
    // Collected after the removal, so the ids the old icons had are free for the new ones. Icons
    // that stay, whether or not a group refers to them, block their ids.
    std::set<uint16_t> used;
    for (const ResourceEntry& e : entries)
        if (sameId(e.type, numberedId(resourceTypeIcon)) && !e.name.named) used.insert(e.name.number);
    std::vector<uint16_t> ids;
    for (uint16_t next = 1; ids.size() < icon.size(); ++next) {
        // `next` is 16 bits wide and wraps from 65535 to 0, which means that every id has been
        // tried. Without this test the loop would never end.
        if (next == 0) throw InputError("no free icon ids are left in the launcher");
        if (!used.count(next)) ids.push_back(next);
    }
    // ids[i] belongs to icon[i]. With 1 and 3 in use, three images get 2, 4 and 5, and the group
    // entry is built from both lists in this same order.
    for (size_t i = 0; i < icon.size(); ++i)
        entries.push_back({numberedId(resourceTypeIcon), numberedId(ids[i]), resourceLanguage, 0, icon[i].data});
    entries.push_back({numberedId(resourceTypeGroupIcon), numberedId(applicationIconGroup), resourceLanguage, 0,
                       iconGroup(icon, ids)});
}

}  // namespace

// A field that is missing leaves its option empty, which applyResourceOptions takes as "keep what
// the launcher has".
ResourceOptions readResourceOptions(const Json& resources, const std::filesystem::path& baseDirectory,
                                    const ManifestFailure& fail) {
    const Reader reader{baseDirectory, fail};
    reader.onlyFields(resources, "\"resources\"", {"icon", "version", "splash"});
    ResourceOptions options;
    if (const auto it = resources.find("icon"); it != resources.end()) {
        const std::string file = reader.path(*it, "resources icon");
        try {
            options.icon = readIconFile(file);
        } catch (const InputError& e) {
            reader.stop(std::string("resources icon: ") + e.what());
        }
        options.sourceFiles.push_back(file);
    }
    if (const auto it = resources.find("version"); it != resources.end()) options.versionBlock = reader.versionResource(*it);
    if (const auto it = resources.find("splash"); it != resources.end()) {
        options.splash = reader.splashImages(*it);
        // splashImages has already checked that each value is a string, so working out the paths
        // again cannot stop here.
        for (const auto& item : it->items()) options.sourceFiles.push_back(reader.path(item.value(), "resources splash"));
    }
    return options;
}

// Each part is independent of the others, and an empty part leaves the launcher's resources of
// that kind alone.
void applyResourceOptions(const ResourceOptions& options, std::vector<ResourceEntry>& entries) {
    if (!options.icon.empty()) replaceIcon(options.icon, entries);
    if (!options.versionBlock.empty()) {
        // Matches by type alone, so version entries of any id and language go and exactly one is
        // left, with id 1.
        removeIf(entries, [](const ResourceEntry& e) { return sameId(e.type, numberedId(resourceTypeVersion)); });
        entries.push_back({numberedId(resourceTypeVersion), numberedId(1), resourceLanguage, 0, options.versionBlock});
    }
    for (const SplashImage& image : options.splash) {
        removeIf(entries, [&](const ResourceEntry& e) { return isResource(e, resourceTypeRcData, image.id); });
        entries.push_back({numberedId(resourceTypeRcData), numberedId(image.id), resourceLanguage, 0, image.data});
    }
}
