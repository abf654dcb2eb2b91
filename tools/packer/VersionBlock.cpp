/*
 * Builds the bytes of a version resource as a tree of nested nodes, from the leaves up, because a
 * node's header holds the total size of what it contains. versionBlock makes the string nodes,
 * wraps them in their table and StringFileInfo, adds VarFileInfo with the translation, and puts
 * both under the root beside the fixed information.
 */
#include "VersionBlock.h"

#include <cstdio>

#include "ByteFields.h"
#include "TextEncoding.h"

namespace {

constexpr uint32_t fixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t fixedInfoVersion = 0x00010000;
constexpr uint32_t fileFlagsMask = 0x3F;
constexpr uint32_t osNtWindows32 = 0x00040004;
constexpr uint32_t fileTypeApplication = 1;
constexpr uint16_t binaryValue = 0;
constexpr uint16_t textValue = 1;

std::string wideZ(const std::u32string& text) {
    std::string out = toUtf16le(text);
    out.append(2, '\0');
    return out;
}

// Widens char by char, so it is right for ASCII keys only.
std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// One node: length, value length (in words for text), type, key, value, children,
// each part starting on a 32-bit boundary.
std::string node(const std::string& key, const std::string& value, uint16_t valueLength, uint16_t type,
                 const std::vector<std::string>& children) {
    // Room for the three 16-bit header fields, filled in once the size is known.
    std::string out(6, '\0');
    out += wideZ(ascii(key));
    padTo(out, 4);
    out += value;
    for (const std::string& child : children) {
        // Children are built as if at offset 0, so their inner alignment holds only when they
        // start on a multiple of four. The padding counts in this node's length, not in the
        // child's.
        padTo(out, 4);
        out += child;
    }
    const uint16_t header[] = {static_cast<uint16_t>(out.size()), valueLength, type};
    std::string fields;
    for (uint16_t h : header) append16(fields, h);
    out.replace(0, 6, fields);
    return out;
}

uint32_t high(const std::array<uint16_t, 4>& v) { return uint32_t{v[0]} << 16 | v[1]; }
uint32_t low(const std::array<uint16_t, 4>& v) { return uint32_t{v[2]} << 16 | v[3]; }

}  // namespace

std::string versionBlock(const VersionFields& fields) {
    std::string fixed;
    for (uint32_t v : {fixedInfoSignature, fixedInfoVersion, high(fields.fileVersion), low(fields.fileVersion),
                       high(fields.productVersion), low(fields.productVersion), fileFlagsMask, 0u, osNtWindows32,
                       fileTypeApplication, 0u, 0u, 0u})
        append32(fixed, v);

    std::vector<std::string> strings;
    for (const auto& [name, text] : fields.strings) {
        const std::string value = wideZ(text);
        // Counts UTF-16 units including the terminator: "1.0" has length 4.
        strings.push_back(node(name, value, static_cast<uint16_t>(value.size() / 2), textValue, {}));
    }
    char tableKey[16];
    // The table's key is language and code page in hexadecimal, here "040904b0"; it must match the
    // pair stored under Translation.
    std::snprintf(tableKey, sizeof tableKey, "%04x%04x", versionLanguage, versionCodePage);
    const std::string table = node(tableKey, "", 0, textValue, strings);
    const std::string stringInfo = node("StringFileInfo", "", 0, textValue, {table});

    std::string translation;
    append16(translation, versionLanguage);
    append16(translation, versionCodePage);
    // A binary value is counted in bytes, so this length is 4, not 2.
    const std::string var = node("Translation", translation, static_cast<uint16_t>(translation.size()), binaryValue, {});
    const std::string varInfo = node("VarFileInfo", "", 0, textValue, {var});

    return node("VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), binaryValue, {stringInfo, varInfo});
}
