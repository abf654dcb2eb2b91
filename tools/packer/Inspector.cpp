/*
 * Reads a finished installer back and reports its contents and any damage, as text or JSON.
 * inspect walks the program image, header, configuration, messages, language sets and files with a
 * ByteReader; from the header on, each section starts where the previous one ended, so those calls
 * must keep their order. Damage that leaves the rest readable is added to a shared problems list.
 * Other damage throws InputError, which inspect adds to the same list while keeping the sections
 * already read. printText works from the finished report alone.
 */
#include "Inspector.h"

#include <cinttypes>
#include <cstdlib>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppendedFormat.h"
#include "ConfigKeys.h"
#include "Crc32.h"
#include "FileIo.h"
#include "KeyAliases.h"
#include "LauncherWidth.h"
#include "PeImage.h"
#include "PeResources.h"
#include "TextEncoding.h"

using Json = nlohmann::ordered_json;

namespace {

// Differs from the codes 1 and 2 of InputError and UsageError, so a script can tell a damaged
// installer from one that could not be opened.
constexpr int exitDamaged = 3;

std::string hex32(uint32_t value) {
    char text[16];
    // Ten characters and the terminator fit into the 16 bytes; 255 becomes 0x000000FF.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string at(uint64_t offset) { return " at offset " + std::to_string(offset); }

// Reads a count and that many entries. When an entry does not fit and the
// count could never have fit, the count is named too: it is the likelier damage.
void readCounted(ByteReader& reader, const std::string& section, const std::function<void(int32_t)>& readEntry) {
    const uint64_t offset = reader.position();
    const int32_t count = reader.int32(section + " count");
    if (count < 0) throw InputError(section + ": count " + std::to_string(count) + at(offset) + " is negative");
    constexpr uint64_t minimumEntrySize = 8;  // every entry starts with two int32 fields
    // With 500 bytes left, a count of 100 needs at least 800 and cannot be right. The converse
    // does not hold: a count that passes here may still fail on longer entries.
    const bool overruns = uint64_t(count) * minimumEntrySize > reader.remaining();
    // Built before the loop, because reading entries moves the reader and remaining() would no
    // longer give the bytes behind the count.
    const std::string overrun = "; " + section + ": count " + std::to_string(count) + at(offset) +
                                " runs past the end of the file (" + std::to_string(reader.remaining()) +
                                " bytes left)";
    try {
        // Entries are read even when the count cannot fit, so that the error names the first entry
        // that breaks as well as the count.
        for (int32_t i = 0; i < count; ++i) readEntry(i);
    } catch (const InputError& e) {
        throw InputError(e.what() + (overruns ? overrun : std::string()));
    }
}

std::string readLengthPrefixed(ByteReader& reader, const std::string& what, bool wide) {
    // Kept for the messages, since the reader has already moved past the length field when the
    // value is checked.
    const uint64_t offset = reader.position();
    const int32_t length = reader.int32(what + " length");
    if (length < 0) throw InputError(what + ": negative length " + std::to_string(length) + at(offset));
    // The length is in bytes, not characters, and a UTF-16 unit takes two: three plain letters are
    // stored with length 6.
    if (wide && length % 2 != 0) throw InputError(what + ": odd length " + std::to_string(length) + at(offset));
    return reader.bytes(static_cast<uint64_t>(length), what);
}

// Configuration entries hold Windows-1252 text, message entries UTF-16LE.
Json readEntries(ByteReader& reader, const std::string& section, bool messages) {
    Json entries = Json::array();
    readCounted(reader, section, [&](int32_t i) {
        const uint64_t offset = reader.position();
        const std::string entry = section + " entry " + std::to_string(i);
        const int32_t key = reader.int32(entry + " key");
        // From here on errors can name the key too; the read of the key itself can only give the
        // entry's index.
        const std::string what = entry + " (key " + std::to_string(key) + ")";
        const std::string bytes = readLengthPrefixed(reader, what, messages);
        Json item = {{"key", key}};
        if (messages) {
            item["text"] = utf16leToUtf8(bytes);
        } else {
            const char* alias = aliasForKey(key);
            // A key without an alias gets an explicit null, so each configuration entry has the
            // same fields.
            item["alias"] = alias ? Json(alias) : Json(nullptr);
            item["value"] = windows1252ToUtf8(bytes);
        }
        item["offset"] = offset;
        entries.push_back(std::move(item));
    });
    return entries;
}

Json readLanguageSets(ByteReader& reader) {
    Json sets = Json::array();
    readCounted(reader, "language sets", [&](int32_t i) {
        const uint64_t offset = reader.position();
        const std::string set = "language set " + std::to_string(i);
        // A set is a tag followed by a message section of the same form as the main one, with its
        // own count. Both have to be consumed in full, or the next set would be read from the
        // wrong place.
        const std::string tag = windows1252ToUtf8(readLengthPrefixed(reader, set + " tag", false));
        Json item = {{"tag", tag}, {"offset", offset}};
        item["messages"] = readEntries(reader, set + " (\"" + tag + "\") messages", true);
        sets.push_back(std::move(item));
    });
    return sets;
}

// The later of two equal keys counts, as in the launcher.
const Json* lastConfigValue(const Json& config, int32_t key) {
    // Points into config, so the result is good only while config lives and is not changed; null
    // means that the key does not occur.
    const Json* found = nullptr;
    for (const Json& e : config)
        if (e["key"] == key) found = &e["value"];
    return found;
}

std::vector<std::string> storedNames(const Json& config) {
    std::vector<std::string> names;
    const Json* list = lastConfigValue(config, Key::fileNames);
    if (!list) return names;
    const std::string text = list->get<std::string>();
    for (size_t start = 0; start < text.size();) {
        // Without a further separator find returns npos, which min turns into the end of the text,
        // so the last name needs no separator after it. Empty pieces are dropped: with | as the
        // separator, a||b gives two names, and b is at index 1.
        const size_t end = std::min(text.find(AppendedFormat::listSeparator, start), text.size());
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

Json readFiles(ByteReader& reader, const Json& config, std::vector<std::string>& problems) {
    const std::vector<std::string> names = storedNames(config);
    const Json* countValue = lastConfigValue(config, Key::fileCount);
    // A missing count or one that is not a number becomes 0, and then no file is marked as
    // extracted.
    const long extractCount = countValue ? std::atol(countValue->get<std::string>().c_str()) : 0;
    Json files = Json::array();
    // No count of files limits this loop: it goes on until the reader's end. That is why the
    // reader must end before a signature and its padding, which would otherwise be taken for
    // another file.
    for (size_t index = 0; reader.remaining() > 0; ++index) {
        const uint64_t sizeOffset = reader.position();
        std::string label = "file " + std::to_string(index);
        if (index < names.size()) label += " (\"" + names[index] + "\")";
        if (reader.remaining() < AppendedFormat::fileSizeFieldSize) {
            problems.push_back(label + ": size field" + at(sizeOffset) + " cut: " +
                               std::to_string(reader.remaining()) + " of 8 bytes");
            // Stops here and in the cases below, because the next size field can only be found
            // through a complete current file. The files listed so far are kept.
            break;
        }
        const int64_t size = reader.int64(label + " size");
        const uint64_t dataOffset = reader.position();
        if (size < 0) {
            problems.push_back(label + ": negative size " + std::to_string(size) + at(sizeOffset));
            break;
        }
        // The sign was checked just above; a negative size would turn into a huge unsigned number
        // here.
        if (uint64_t(size) > reader.remaining()) {
            problems.push_back(label + ": data" + at(dataOffset) + " cut: " + std::to_string(size) +
                               " bytes expected, " + std::to_string(reader.remaining()) + " available");
            break;
        }
        // Skips the contents unread. A size field at 1000 puts the data at 1008, and with a size
        // of 50 the next size field is at 1058.
        reader.seek(dataOffset + uint64_t(size));
        files.push_back({{"index", index},
                         {"name", index < names.size() ? Json(names[index]) : Json(nullptr)},
                         {"size", size},
                         {"sizeOffset", sizeOffset},
                         {"dataOffset", dataOffset},
                         {"extracted", long(index) < extractCount && index < names.size()}});
    }
    return files;
}

// Reads through the FILE itself and moves its position. The ByteReader on the same file is not
// disturbed, as it seeks before each read.
uint32_t checksumOf(std::FILE* f, const std::string& path, uint64_t offset, uint64_t length) {
    seekTo(f, offset, path);
    std::vector<char> chunk(streamChunkSize);
    uint32_t crc;
    Crc32::crcInit(crc);
    for (uint64_t done = 0; done < length;) {
        // The last chunk is cut to what is left: 150000 bytes are read as 65536, 65536 and 18928.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - done));
        if (std::fread(chunk.data(), 1, want, f) != want) throw InputError(path + ": read failed" + at(offset + done));
        Crc32::crcUpdate(crc, chunk.data(), want);
        done += want;
    }
    return Crc32::crcFinal(crc);
}

// Header fields and the checksum over the covered bytes; adds what does not fit.
Json inspectHeader(ByteReader& reader, std::FILE* f, const std::string& path, std::vector<std::string>& problems) {
    const uint64_t start = reader.position();
    const uint32_t magic = reader.uint32("magic");
    // Throws instead of adding a problem: without the magic nothing behind it can be expected to
    // be a header or a section.
    if (magic != AppendedFormat::magic)
        throw InputError("bad magic " + hex32(magic) + at(start) + " (expected " + hex32(AppendedFormat::magic) + ")");
    const int32_t flag = reader.int32("checksum flag");
    const uint32_t stored = reader.uint32("checksum");
    const int64_t covered = reader.int64("covered length");
    // The reader stays at this position until the function returns, and the configuration section
    // is read from here.
    const uint64_t coveredStart = reader.position();
    const uint64_t available = reader.remaining();

    Json header = {{"offset", start},       {"magic", hex32(magic)},      {"checksumFlag", flag},
                   {"checksum", stored},    {"coveredLength", covered}, {"computedChecksum", nullptr},
                   {"checksumMatches", nullptr}};
    if (covered < 0 || uint64_t(covered) != available)
        problems.push_back("covered length " + std::to_string(covered) + " does not match the " +
                           std::to_string(available) + " bytes behind the header" + at(start));
    // A length beyond the available bytes cannot be summed, so the computed fields stay null. A
    // length that is too short still gets its checksum, besides the problem added above.
    if (covered < 0 || uint64_t(covered) > available) return header;

    const uint32_t computed = checksumOf(f, path, coveredStart, uint64_t(covered));
    header["computedChecksum"] = computed;
    // Flag 0 means that the stored checksum is not compared: the computed one is reported, and
    // checksumMatches stays null rather than false.
    if (flag == 0) return header;
    header["checksumMatches"] = computed == stored;
    if (computed != stored)
        problems.push_back("checksum mismatch: stored " + hex32(stored) + ", computed " + hex32(computed) +
                           " over the " + std::to_string(covered) + " bytes from offset " +
                           std::to_string(coveredStart));
    return header;
}

// A signing tool appends its certificate table behind everything else, after
// padding the file to a multiple of 8 bytes, and names it in the security
// directory. Returns where the appended data ends; records the table.
uint64_t signatureBoundary(ByteReader& reader, const PeLayout& layout, Json& report, std::vector<std::string>& problems) {
    report["signature"] = nullptr;
    // Without a table the appended data runs to the end of the file. The faulty tables below give
    // the same result, so the data is still inspected.
    if (layout.certificateSize == 0) return reader.size();
    const uint64_t offset = layout.certificateOffset;
    const uint64_t end = offset + layout.certificateSize;
    const std::string table = "certificate table of " + std::to_string(layout.certificateSize) + " bytes" + at(offset);
    if (end > reader.size()) {
        problems.push_back(table + " runs past the end of the file (" + std::to_string(reader.size()) + " bytes)");
        return reader.size();
    }
    // A table that starts before imageEnd would lie inside the program image.
    if (end != reader.size() || offset < layout.imageEnd) {
        problems.push_back(table + " is not the last thing in the file, behind the appended data");
        return reader.size();
    }
    Json signature = {{"offset", offset}, {"size", layout.certificateSize}, {"padding", 0}};
    // The padding lies between the covered bytes and the table.
    uint64_t dataEnd = offset;
    try {
        // Looks ahead into the header, because only the covered length tells where the data stops
        // and the padding starts. The reader's position is changed; the caller continues with a
        // new reader.
        reader.seek(layout.imageEnd + AppendedFormat::coveredLengthOffset);
        const int64_t covered = reader.int64("covered length");
        const uint64_t coveredEnd = layout.imageEnd + AppendedFormat::headerSize + uint64_t(covered);
        // Padding to a multiple of 8 adds at most 7 bytes: data that ends at 1001 and a table at
        // 1008 leave a gap of 7.
        if (covered >= 0 && coveredEnd <= offset && offset - coveredEnd < 8) {
            reader.seek(coveredEnd);
            const std::string padding = reader.bytes(offset - coveredEnd, "padding");
            // Bytes other than zero are not padding. The end then stays at the table, and
            // inspectHeader reports that the covered length does not match.
            if (padding.find_first_not_of('\0') == std::string::npos) {
                dataEnd = coveredEnd;
                signature["padding"] = padding.size();
            }
        }
    } catch (const InputError&) {
        // A header too short for the field is reported when the header is read.
    }
    report["signature"] = std::move(signature);
    return dataEnd;
}

// Type, id, language and size of each resource of the program image.
Json listResources(ByteReader& reader, uint64_t imageEnd) {
    reader.seek(0);
    Json list = Json::array();
    // Holds the whole program image in memory, but nothing of the appended data.
    for (const ResourceEntry& e : imageResources(reader.bytes(imageEnd, "program image"))) {
        const char* typeName = resourceTypeName(e.type);
        // Resource types and names are either strings or numbers; JSON keeps the two apart, so a
        // resource named "1" differs from number 1.
        const auto id = [](const ResourceId& i) { return i.named ? Json(idName(i)) : Json(i.number); };
        list.push_back({{"type", id(e.type)},
                        {"typeName", *typeName ? Json(typeName) : Json(nullptr)},
                        {"id", id(e.name)},
                        {"language", e.language},
                        {"size", e.data.size()}});
    }
    return list;
}

Json inspect(const std::string& path) {
    // Outside the try block: a file that cannot be opened or measured throws to the caller and
    // yields no report.
    const File file = openForReading(path);
    ByteReader reader(file.get(), fileSize(file.get(), path));
    Json report = {{"file", path}, {"fileSize", reader.size()}};
    std::vector<std::string> problems;
    try {
        const PeLayout layout = readPeLayout(reader);
        const int width = peImageWidth(reader);
        report["width"] = width ? Json(width) : Json();
        const uint64_t start = layout.imageEnd;
        report["appendedDataOffset"] = start;
        // Has its own try block, so that damaged resources do not stop the inspection of the
        // appended data.
        try {
            report["resources"] = listResources(reader, start);
        } catch (const InputError& e) {
            problems.push_back(std::string("resources: ") + e.what());
        }
        // The new reader ends where the appended data ends, so remaining() leaves out the
        // signature in all later reads. It starts at position 0, hence the seek.
        reader = ByteReader(file.get(), signatureBoundary(reader, layout, report, problems));
        reader.seek(start);
        if (reader.remaining() == 0)
            throw InputError("no appended data: the file ends with its last section" + at(start));
        report["header"] = inspectHeader(reader, file.get(), path, problems);
        report["config"] = readEntries(reader, "configuration section", false);
        report["messages"] = readEntries(reader, "message section", true);
        report["languages"] = readLanguageSets(reader);
        // Recorded before the files are read; printText relies on it being there whenever files
        // is.
        report["fileAreaOffset"] = reader.position();
        report["files"] = readFiles(reader, report["config"], problems);
    } catch (const InputError& e) {
        // Sections after the failed one are absent from the report, not null or empty.
        problems.push_back(e.what());
    }
    report["intact"] = problems.empty();
    report["problems"] = problems;
    return report;
}

const Json& field(const Json& object, const char* name) {
    // Static, so that the returned reference stays valid after the call. The lookup goes through
    // find because operator[] on a const object must not be given an absent key.
    static const Json missing;
    const auto it = object.find(name);
    return it == object.end() ? missing : *it;
}

void printMessages(const Json& messages, const char* indent) {
    for (const Json& m : messages)
        std::printf("%s%d = %s\n", indent, m["key"].get<int>(), m["text"].dump().c_str());
}

// Damage may have ended the inspection early, so optional sections are fetched with field and
// printed only when present. file, fileSize, intact and problems are set on each path through
// inspect and are read directly.
void printText(const Json& r) {
    std::printf("file: %s (%" PRIu64 " bytes)\n", r["file"].get<std::string>().c_str(), r["fileSize"].get<uint64_t>());
    if (const Json& width = field(r, "width"); !width.is_null())
        std::printf("width: %d-bit (%s)\n", width.get<int>(), launcherFileName(width.get<int>()));
    if (const Json& offset = field(r, "appendedDataOffset"); !offset.is_null())
        std::printf("appended data at offset %" PRIu64 "\n", offset.get<uint64_t>());
    if (const Json& s = field(r, "signature"); !s.is_null())
        std::printf("signature: certificate table of %" PRIu64 " bytes at offset %" PRIu64 " (%" PRIu64
                    " bytes of padding before it)\n",
                    s["size"].get<uint64_t>(), s["offset"].get<uint64_t>(), s["padding"].get<uint64_t>());
    if (const Json& resources = field(r, "resources"); !resources.is_null()) {
        std::printf("resources (%zu):\n", resources.size());
        for (const Json& e : resources)
            std::printf("  type %s%s id %s language %d: %zu bytes\n", e["type"].dump().c_str(),
                        e["typeName"].is_null() ? "" : (" (" + e["typeName"].get<std::string>() + ")").c_str(),
                        e["id"].dump().c_str(), e["language"].get<int>(), e["size"].get<size_t>());
    }
    if (const Json& h = field(r, "header"); !h.is_null()) {
        std::printf("header:\n  magic           %s\n  checksum flag   %d\n", h["magic"].get<std::string>().c_str(),
                    h["checksumFlag"].get<int>());
        const std::string computed =
            h["computedChecksum"].is_null() ? "not computed" : hex32(h["computedChecksum"].get<uint32_t>());
        // Three outcomes: null gives no verdict, which happens when the checksum was not computed
        // or the flag is 0.
        const char* verdict = h["checksumMatches"].is_null() ? "" : h["checksumMatches"].get<bool>() ? ", matches" : ", MISMATCH";
        std::printf("  checksum        %s (computed %s%s)\n  covered length  %" PRId64 "\n",
                    hex32(h["checksum"].get<uint32_t>()).c_str(), computed.c_str(), verdict,
                    h["coveredLength"].get<int64_t>());
    }
    if (const Json& config = field(r, "config"); !config.is_null()) {
        std::printf("configuration (%zu):\n", config.size());
        for (const Json& c : config)
            std::printf("  %d%s = %s\n", c["key"].get<int>(),
                        c["alias"].is_null() ? "" : (" " + c["alias"].get<std::string>()).c_str(),
                        c["value"].dump().c_str());
    }
    if (const Json& messages = field(r, "messages"); !messages.is_null()) {
        std::printf("messages (%zu):\n", messages.size());
        printMessages(messages, "  ");
    }
    if (const Json& sets = field(r, "languages"); !sets.is_null()) {
        std::printf("language sets (%zu):\n", sets.size());
        for (const Json& s : sets) {
            std::printf("  %s (%zu messages)\n", s["tag"].dump().c_str(), s["messages"].size());
            printMessages(s["messages"], "    ");
        }
    }
    if (const Json& files = field(r, "files"); !files.is_null()) {
        std::printf("files (%zu) from offset %" PRIu64 ":\n", files.size(), r["fileAreaOffset"].get<uint64_t>());
        for (const Json& f : files)
            std::printf("  %zu %s: %" PRId64 " bytes, size field at %" PRIu64 ", data at %" PRIu64 "%s\n",
                        f["index"].get<size_t>(), f["name"].is_null() ? "(no name)" : f["name"].dump().c_str(),
                        f["size"].get<int64_t>(), f["sizeOffset"].get<uint64_t>(), f["dataOffset"].get<uint64_t>(),
                        f["extracted"].get<bool>() ? ", extracted" : "");
    }
    if (r["intact"].get<bool>()) {
        std::printf("intact\n");
        return;
    }
    std::printf("DAMAGED:\n");
    for (const Json& p : r["problems"]) std::printf("  %s\n", p.get<std::string>().c_str());
}

}  // namespace

int inspectInstaller(const std::string& path, bool json) {
    const Json report = inspect(path);
    // Problems go to stderr in both modes, which leaves stdout as pure JSON when json is set. Text
    // mode lists them once more at the end of the report.
    for (const Json& p : report["problems"])
        std::fprintf(stderr, "ferrovane-pack: %s: damaged: %s\n", path.c_str(), p.get<std::string>().c_str());
    if (json)
        std::printf("%s\n", report.dump(2).c_str());
    else
        printText(report);
    return report["intact"].get<bool>() ? 0 : exitDamaged;
}
