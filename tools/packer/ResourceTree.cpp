/*
 * Converts between the directory tree of a PE resource section and a flat list of entries. Reading
 * walks the tree from offset 0, carrying the type and name down to each language, where the data
 * is fetched through the caller's RVA callback. Building goes the other way: it sorts the entries,
 * groups neighbours into tables, fixes the offset of every table, string and data entry, and only
 * then writes them. The writing steps must follow the same order and padding as the offset
 * calculation, or the stored offsets point at the wrong bytes.
 */
#include "ResourceTree.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "ByteFields.h"
#include "TextEncoding.h"

namespace {

// The same bit means two things, depending on the word of a directory entry it is in: in the
// second word the target is a subdirectory, in the first the id is a string. The other 31 bits are
// then an offset from the start of the directory.
constexpr uint32_t subdirectoryFlag = 0x80000000u;
constexpr uint32_t namedFlag = 0x80000000u;
constexpr size_t directoryHeaderSize = 16;
constexpr size_t directoryEntrySize = 8;
constexpr size_t dataEntrySize = 16;
constexpr size_t dataAlignment = 8;
constexpr size_t maxEntries = 65536;

const char* const levelNames[] = {"type", "name", "language"};

// A named id points to a 16-bit count of UTF-16 units followed by the units, without a terminator.
// The field 0x80000120 has its count at 0x120 and its first unit at 0x122. For a number the low 16
// bits are taken.
ResourceId readId(const std::string& dir, uint32_t field, const std::string& where) {
    if (!(field & namedFlag)) return numberedId(static_cast<uint16_t>(field));
    const uint32_t at = field & ~namedFlag;
    const uint16_t length = read16(dir, at, where + " name length");
    // Checks the whole name at once, in 64 bits, before any unit is read.
    if (uint64_t(at) + 2 + uint64_t(length) * 2 > dir.size())
        throw InputError(where + " name at offset " + std::to_string(at) + " runs past the resource section");
    ResourceId id;
    id.named = true;
    for (uint16_t i = 0; i < length; ++i) id.name.push_back(static_cast<char16_t>(read16(dir, at + 2 + 2u * i, where)));
    return id;
}

// `level` is 0 for types, 1 for names and 2 for languages. `path` is shared by the whole walk:
// each level overwrites its own id and leaves those above it, so the type stays set while all its
// names are read.
void readDirectory(const std::string& dir, uint32_t at, int level, ResourceEntry& path,
                   std::vector<ResourceEntry>& out, const RvaBytes& bytesAt) {
    const std::string where = std::string("resource ") + levelNames[level] + " directory at offset " + std::to_string(at);
    // The header counts named and numbered entries separately. The sum is taken in 32 bits because
    // two 16-bit counts can exceed 65535.
    const uint32_t count = uint32_t{read16(dir, at + 12, where)} + read16(dir, at + 14, where);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entryAt = at + directoryHeaderSize + uint64_t{i} * directoryEntrySize;
        const std::string entryWhere = where + " entry " + std::to_string(i);
        const ResourceId id = readId(dir, read32(dir, entryAt, entryWhere), entryWhere);
        const uint32_t target = read32(dir, entryAt + 4, entryWhere);
        const bool isDirectory = (target & subdirectoryFlag) != 0;
        // Subdirectories are accepted at the upper two levels and data at the last, so the
        // recursion ends after three levels even when an offset points back to the root.
        if (isDirectory != (level < 2))
            throw InputError(entryWhere + (isDirectory ? ": a directory below the language level"
                                                       : ": data above the language level"));
        if (level == 0) path.type = id;
        if (level == 1) path.name = id;
        if (isDirectory) {
            readDirectory(dir, target & ~subdirectoryFlag, level + 1, path, out, bytesAt);
            continue;
        }
        if (id.named) throw InputError(entryWhere + ": a language must be a number");
        // Tables that share subtables could otherwise multiply without end.
        if (out.size() >= maxEntries) throw InputError(where + ": more than " + std::to_string(maxEntries) + " resources");
        // A copy, because `path` is still needed for the entries that follow.
        ResourceEntry entry = path;
        entry.language = id.number;
        // Offsets inside the tree count from the directory, but the data's address is an RVA of
        // the image, so the bytes come from the callback and not from `dir`.
        const uint32_t rva = read32(dir, target, entryWhere + " data entry");
        const uint32_t size = read32(dir, target + 4, entryWhere + " data entry");
        entry.codePage = read32(dir, target + 8, entryWhere + " data entry");
        entry.data = bytesAt(rva, size,
                             "data of resource type " + idText(entry.type) + " id " + idText(entry.name) +
                                 " language " + std::to_string(entry.language));
        out.push_back(std::move(entry));
    }
}

// Named ids before numbered ones, each group in ascending order, as the
// loader's binary search expects.
bool idLess(const ResourceId& a, const ResourceId& b) {
    if (a.named != b.named) return a.named;
    // Names compare by UTF-16 unit, without folding case.
    return a.named ? a.name < b.name : a.number < b.number;
}

// Sorting by this puts equal types, then equal names, next to each other, which the grouping in
// buildResourceTree depends on.
bool entryLess(const ResourceEntry& a, const ResourceEntry& b) {
    if (!sameId(a.type, b.type)) return idLess(a.type, b.type);
    if (!sameId(a.name, b.name)) return idLess(a.name, b.name);
    return a.language < b.language;
}

// One directory table: its ids and, for each, where its target will lie.
struct Table {
    std::vector<ResourceId> ids;
    std::vector<size_t> children;  // table indexes, or entry indexes at the language level
    // Counted from the start of the section; filled in once all tables are known.
    size_t offset = 0;
};

}  // namespace

bool sameId(const ResourceId& a, const ResourceId& b) {
    // The unused half of an id is ignored, so a number left in a named id makes no difference.
    return a.named == b.named && (a.named ? a.name == b.name : a.number == b.number);
}

std::string idName(const ResourceId& id) {
    std::string utf16le;
    for (char16_t c : id.name) append16(utf16le, static_cast<uint16_t>(c));
    return utf16leToUtf8(utf16le);
}

std::string idText(const ResourceId& id) { return id.named ? "\"" + idName(id) + "\"" : std::to_string(id.number); }

// Gives an empty string, not null, for named types and for numbers the table lacks, such as 13.
const char* resourceTypeName(const ResourceId& type) {
    static const std::map<uint16_t, const char*> names = {
        {1, "cursor"}, {2, "bitmap"}, {3, "icon"}, {4, "menu"}, {5, "dialog"}, {6, "string"},
        {7, "fontdir"}, {8, "font"}, {9, "accelerator"}, {10, "rcdata"}, {11, "messagetable"},
        {12, "group_cursor"}, {14, "group_icon"}, {16, "version"}, {17, "dlginclude"},
        {19, "plugplay"}, {20, "vxd"}, {21, "anicursor"}, {22, "aniicon"}, {23, "html"}, {24, "manifest"}};
    if (type.named) return "";
    const auto it = names.find(type.number);
    return it == names.end() ? "" : it->second;
}

std::vector<ResourceEntry> parseResourceTree(const std::string& directory, const RvaBytes& bytesAt) {
    std::vector<ResourceEntry> entries;
    ResourceEntry path;
    readDirectory(directory, 0, 0, path, entries, bytesAt);
    return entries;
}

// Takes the entries by value because it sorts them. An empty list still gives a root table without
// ids, 16 bytes long.
std::string buildResourceTree(std::vector<ResourceEntry> entries, uint32_t sectionRva) {
    std::stable_sort(entries.begin(), entries.end(), entryLess);

    // Tables in breadth-first order: the root, the name tables, the language tables.
    std::vector<Table> tables(1);
    std::vector<Table> nameTables, languageTables;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ResourceEntry& e = entries[i];
        // Comparing with the entry before is enough because the list is sorted. Type 3 with names
        // 1 and 2 and type 14 with name 1001, one language each, give a root with two ids, two
        // name tables and three language tables.
        const bool newType = i == 0 || !sameId(entries[i - 1].type, e.type);
        const bool newName = newType || !sameId(entries[i - 1].name, e.name);
        if (newType) {
            tables[0].ids.push_back(e.type);
            // Taken before the new table is added, so it is that table's index.
            tables[0].children.push_back(nameTables.size());
            nameTables.emplace_back();
        }
        if (newName) {
            nameTables.back().ids.push_back(e.name);
            nameTables.back().children.push_back(languageTables.size());
            languageTables.emplace_back();
        }
        // After sorting, entries with the same type, name and language are neighbours, so this
        // finds every duplicate.
        if (!newName && entries[i - 1].language == e.language)
            throw InputError("resource type " + idText(e.type) + " id " + idText(e.name) + " language " +
                             std::to_string(e.language) + " is given twice");
        languageTables.back().ids.push_back(numberedId(e.language));
        languageTables.back().children.push_back(i);
    }
    // The child indexes count within their own list; adding the start of that list gives the index
    // in `tables`.
    const size_t firstNameTable = tables.size();
    tables.insert(tables.end(), nameTables.begin(), nameTables.end());
    const size_t firstLanguageTable = tables.size();
    tables.insert(tables.end(), languageTables.begin(), languageTables.end());

    // In the example above the root takes 16 + 2 * 8 = 32 bytes, the name tables lie at 32 and 64,
    // the language tables at 88, 112 and 136, and the tables end at 160.
    size_t offset = 0;
    for (Table& t : tables) {
        t.offset = offset;
        offset += directoryHeaderSize + t.ids.size() * directoryEntrySize;
    }
    // Name strings follow the tables, each once.
    std::string strings;
    // emplace succeeds for the first use of a name, so later uses share its string. The offset
    // stored is where the string will lie once the tables are written.
    std::map<std::u16string, size_t> stringOffsets;
    for (const Table& t : tables)
        for (const ResourceId& id : t.ids)
            if (id.named && stringOffsets.emplace(id.name, offset + strings.size()).second) {
                append16(strings, static_cast<uint16_t>(id.name.size()));
                for (char16_t c : id.name) append16(strings, static_cast<uint16_t>(c));
            }
    // Must match the padding written after the strings below, or the tables would point beside the
    // data entries.
    offset = alignUp(offset + strings.size(), dataAlignment);
    const size_t dataEntriesAt = offset;
    size_t dataAt = alignUp(dataEntriesAt + entries.size() * dataEntrySize, dataAlignment);

    std::string out;
    for (size_t ti = 0; ti < tables.size(); ++ti) {
        const Table& t = tables[ti];
        // The sort has already put named ids first in each table, as the two separate counts in
        // the header require.
        size_t named = 0;
        for (const ResourceId& id : t.ids) named += id.named ? 1 : 0;
        append32(out, 0);  // characteristics
        append32(out, 0);  // time stamp
        append32(out, 0);  // version
        append16(out, static_cast<uint16_t>(named));
        append16(out, static_cast<uint16_t>(t.ids.size() - named));
        const bool languageLevel = ti >= firstLanguageTable;
        const size_t childBase = ti == 0 ? firstNameTable : firstLanguageTable;
        for (size_t k = 0; k < t.ids.size(); ++k) {
            const ResourceId& id = t.ids[k];
            append32(out, id.named ? namedFlag | static_cast<uint32_t>(stringOffsets.at(id.name)) : id.number);
            // At the language level a child is an entry's index, and the data entries are written
            // in that same order. The levels above point to tables.
            const size_t target = languageLevel ? dataEntriesAt + t.children[k] * dataEntrySize
                                                : tables[childBase + t.children[k]].offset;
            append32(out, static_cast<uint32_t>(target) | (languageLevel ? 0 : subdirectoryFlag));
        }
    }
    out += strings;
    padTo(out, dataAlignment);
    for (const ResourceEntry& e : entries) {
        // The one address here that is an RVA: data at offset 208 in a section mapped at 0x5000
        // gets 0x50D0.
        append32(out, sectionRva + static_cast<uint32_t>(dataAt));
        append32(out, static_cast<uint32_t>(e.data.size()));
        append32(out, e.codePage);
        append32(out, 0);
        // Advances just as the loop below writes. Data of 5 bytes takes up 8, while the size field
        // above keeps 5.
        dataAt = alignUp(dataAt + e.data.size(), dataAlignment);
    }
    padTo(out, dataAlignment);
    for (const ResourceEntry& e : entries) {
        out += e.data;
        padTo(out, dataAlignment);
    }
    return out;
}
