/*
 * Packs a directory tree into a gzip-compressed tar archive that the launcher can unpack. All
 * three public functions start from the same checked list: the tree is walked, each name, type and
 * size is tested against the launcher's limits, and the entries are put into the order in which
 * they should be extracted. Writing then goes through that list, with a header for each entry and
 * the data of each file, padded to whole blocks. The sizes come from the walk, so a file whose
 * length has changed by the time it is copied stops the packing.
 */
#include "RuntimeArchive.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "AppendedFormat.h"
#include "FileIo.h"
#include "TextEncoding.h"
#include "WindowsNames.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t blockSize = 512;
constexpr size_t nameFieldSize = 100;
// The launcher reads long names into 6,000-byte buffers and sizes as signed 32-bit numbers.
constexpr size_t maxPathBytes = 5999;
constexpr uint64_t maxFileSize = INT32_MAX;
// The largest number eleven octal digits can hold, 8589934591, which is what a 12-byte tar field
// takes with its closing NUL.
constexpr uint64_t maxOctal11 = 077777777777ull;

// `name` is the path inside the archive and `source` the host path used to open the file; the two
// can differ in encoding. `size` is 0 for a directory, and `mtime` is already within the range a
// header can hold.
struct Entry {
    std::string name;  // Windows-1252, "/" between components, directories end with "/"
    std::string source;
    bool directory;
    uint64_t size;
    int64_t mtime;
};

// A host file name as the launcher will write it: Windows-1252, and nothing
// that Windows forbids in a file name.
std::string windowsComponent(const std::string& hostName, const std::string& where) {
    std::u32string text;
    if (!decodeUtf8(hostName, text)) throw InputError(where + ": the name is not valid UTF-8");
    std::string bytes;
    for (const char32_t c : text) {
        // One character becomes one byte: "é", two bytes in UTF-8, becomes 0xE9. The path limit
        // further down therefore counts Windows-1252 bytes.
        const int b = windows1252Byte(c);
        if (b < 0) throw InputError(where + ": the name has a character that Windows-1252 lacks");
        // The control character test comes first for a reason: std::strchr would also find the NUL
        // that ends its string. Both slashes are in the list, so a component cannot add a
        // directory level of its own.
        if (b < 0x20 || std::strchr("<>:\"/\\|?*", b) != nullptr)
            throw InputError(where + ": the name has a character that Windows file names cannot hold");
        bytes.push_back(static_cast<char>(b));
    }
    if (const std::string problem = windowsComponentProblem(bytes); !problem.empty())
        throw InputError(where + ": the name " + problem);
    return bytes;
}

// SOURCE_DATE_EPOCH, when set, caps the stored times, so that packing a fresh
// checkout gives the same archive as packing an older one.
int64_t latestTime() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // An empty variable counts as unset. The cap is then the largest time a header can store.
    if (!epoch || !*epoch) return static_cast<int64_t>(maxOctal11);
    char* end = nullptr;
    const long long value = std::strtoll(epoch, &end, 10);
    // Text after the digits is refused. A number too large for strtoll comes back as its maximum
    // and is capped by the next line.
    if (*end != '\0' || value < 0) throw InputError(std::string("SOURCE_DATE_EPOCH=") + epoch + " is not a time in seconds");
    return std::min<int64_t>(value, static_cast<int64_t>(maxOctal11));
}

// `prefix` is empty or ends with "/". A directory is added before its contents are visited, so
// each parent comes before its children in the list.
void collectEntries(const fs::path& directory, const std::string& prefix, std::vector<Entry>& out) {
    std::vector<fs::path> children;
    try {
        for (const fs::directory_entry& child : fs::directory_iterator(directory)) children.push_back(child.path());
    } catch (const fs::filesystem_error& e) {
        throw InputError(directory.string() + ": cannot list it: " + e.code().message());
    }
    // The iterator gives names in no particular order; sorting makes the archive the same from run
    // to run.
    std::sort(children.begin(), children.end());
    std::set<std::string> seen;  // Windows compares names without case
    for (const fs::path& child : children) {
        const std::string where = child.string();
        struct stat info {};
        // lstat looks at a link itself, so the symbolic link test below can see it; stat would
        // report the link's target.
        if (lstat(where.c_str(), &info) != 0) throw InputError(where + ": " + std::strerror(errno));
        const std::string component = windowsComponent(child.filename().string(), where);
        // The set is new for each directory, so "Readme.txt" and "README.TXT" clash side by side
        // but not in different directories.
        if (!seen.insert(foldCase(component)).second)
            throw InputError(where + ": another name in its directory differs from it only in case");
        std::string name = prefix + component;
        if (S_ISLNK(info.st_mode))
            throw InputError(where + ": is a symbolic link, which the launcher skips when unpacking");
        const bool directoryEntry = S_ISDIR(info.st_mode);
        if (!directoryEntry && !S_ISREG(info.st_mode)) throw InputError(where + ": is neither a file nor a directory");
        if (directoryEntry) name += '/';
        // Tested after the slash is added, so a directory's slash counts towards the limit.
        if (name.size() > maxPathBytes)
            throw InputError(where + ": its path in the archive has " + std::to_string(name.size()) +
                             " bytes, more than the limit of " + std::to_string(maxPathBytes));
        // Hosts report sizes for directories too, but a tar directory entry has no data, so its
        // size must be 0.
        const uint64_t size = directoryEntry ? 0 : static_cast<uint64_t>(info.st_size);
        if (size > maxFileSize) throw InputError(where + ": 2 GiB or more, larger than the launcher can unpack");
        // The octal field has no sign, so times before 1970 become 0.
        const int64_t mtime = std::clamp<int64_t>(info.st_mtime, 0, latestTime());
        out.push_back({name, where, directoryEntry, size, mtime});
        if (directoryEntry) collectEntries(child, name, out);
    }
}

// The directories first (each after its parent), then the files with the
// large ones spread evenly among the small ones. The launcher inflates on one
// thread while it creates files on others: creating a small file costs far
// more than inflating it, a large file the other way round, so a run of
// small files can be created while the next large file inflates.
std::vector<Entry> extractionOrder(std::vector<Entry> entries) {
    // Files of exactly this size count as small.
    constexpr uint64_t smallFile = AppendedFormat::smallRuntimeFileBytes;
    std::vector<Entry> ordered, small, large;
    uint64_t smallBytes = 0, largeBytes = 0;
    for (Entry& entry : entries) {
        if (entry.directory) {
            ordered.push_back(std::move(entry));
        } else if (entry.size <= smallFile) {
            smallBytes += entry.size;
            small.push_back(std::move(entry));
        } else {
            largeBytes += entry.size;
            large.push_back(std::move(entry));
        }
    }
    // Each step takes from the list that is behind in its share of bytes.
    size_t s = 0, l = 0;
    uint64_t smallDone = 0, largeDone = 0;
    while (s < small.size() || l < large.size()) {
        // Compares smallDone / smallBytes with largeDone / largeBytes by cross-multiplying, which
        // avoids rounding and division by zero. With ten small files of 10 bytes and two large
        // ones of 500, the order is one small, one large, five small, one large, four small. A tie
        // goes to the small list.
        const bool takeSmall = l == large.size() ||
                               (s < small.size() && smallDone * largeBytes <= largeDone * smallBytes);
        Entry& next = takeSmall ? small[s++] : large[l++];
        (takeSmall ? smallDone : largeDone) += next.size;
        ordered.push_back(std::move(next));
    }
    return ordered;
}

std::vector<Entry> runtimeEntries(const std::string& directory) {
    struct stat info {};
    // stat, unlike the lstat used inside the tree, lets the top directory itself be a symbolic
    // link.
    if (stat(directory.c_str(), &info) != 0) throw InputError(directory + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) throw InputError(directory + ": is not a directory");
    std::vector<Entry> entries;
    collectEntries(directory, "", entries);
    if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.directory; }))
        throw InputError(directory + ": holds no file; the launcher takes an archive without files as damaged");
    return extractionOrder(std::move(entries));
}

// Writes width - 1 digits with leading zeros: 1000 in a field of 12 becomes "00000001750". The
// value must fit, as a longer number would lose its last digits in the copy; the limits on size
// and time ensure that.
void putOctal(std::string& block, size_t offset, size_t width, uint64_t value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%0*" PRIo64, static_cast<int>(width - 1), value);
    std::memcpy(&block[offset], digits, width - 1);  // the field's last byte stays NUL
}

// A name over 100 bytes is cut here, so writeEntryHeader has to put a long-name entry before it. A
// name of exactly 100 bytes fills its field without a NUL.
std::string headerBlock(const std::string& name, uint64_t size, int64_t mtime, char type, unsigned mode) {
    std::string block(blockSize, '\0');
    std::memcpy(&block[0], name.data(), std::min(name.size(), nameFieldSize));
    putOctal(block, 100, 8, mode);
    // The owner and group numbers are always 0, so the account that packs leaves no trace in the
    // archive.
    putOctal(block, 108, 8, 0);
    putOctal(block, 116, 8, 0);
    putOctal(block, 124, 12, size);
    putOctal(block, 136, 12, static_cast<uint64_t>(mtime));
    block[156] = type;
    // The literal is in two pieces because "\000" would be read as a single escape; it has to be a
    // NUL followed by two zero digits.
    std::memcpy(&block[257], "ustar\0" "00", 8);
    // The checksum counts its own field as blanks.
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    // The bytes must be added as unsigned, since names can hold bytes above 0x7F and char may be
    // signed. The largest sum, 512 * 255, fits in six octal digits.
    for (const char c : block) sum += static_cast<unsigned char>(c);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06o", sum & 0777777u);
    std::memcpy(&block[148], digits, 7);  // six digits and NUL; the blank behind stays
    return block;
}

// Owns the gzip stream and counts the uncompressed bytes, which is what tar blocks are measured
// in.
class GzipWriter {
public:
    explicit GzipWriter(const std::string& path) : path_(path), file_(gzopen(path.c_str(), "wb9")) {
        if (!file_) throw InputError(path + ": cannot create it: " + std::strerror(errno));
    }
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;
    ~GzipWriter() {
        // Reached with an open file when an exception unwinds past the writer. The result is
        // dropped, so a successful run has to end with close().
        if (file_) gzclose(file_);
    }

    void write(const char* data, size_t size) {
        // gzwrite returns 0 on failure, so empty writes do not reach it.
        if (size != 0 && gzwrite(file_, data, static_cast<unsigned>(size)) != static_cast<int>(size)) fail();
        written_ += size;
    }
    void padToBlock() {
        static const char zeros[blockSize] = {};
        // After 1000 bytes the last block holds 488, so 24 zeros follow. The outer remainder turns
        // a full 512 into 0 when the data already ends on a block.
        write(zeros, (blockSize - written_ % blockSize) % blockSize);
    }
    uint64_t written() const { return written_; }
    void close() {
        // zlib writes out what it still holds while closing, so a full disk may show up only here.
        // The handle is gone whatever the result, and clearing it before the throw keeps the
        // destructor from closing it again.
        const int result = gzclose(file_);
        file_ = nullptr;
        if (result != Z_OK) throw InputError(path_ + ": write failed");
    }

private:
    [[noreturn]] void fail() {
        int code = Z_OK;
        // With Z_ERRNO the cause is in errno; for other codes zlib has its own text.
        const char* message = gzerror(file_, &code);
        throw InputError(path_ + ": write failed: " + (code == Z_ERRNO ? std::strerror(errno) : message));
    }

    std::string path_;
    gzFile file_;
    uint64_t written_ = 0;
};

void writeEntryHeader(GzipWriter& out, const Entry& entry) {
    // A path of 150 bytes takes three blocks: the "L" header, its 151 bytes of data padded to 512,
    // and the entry's own header with the path cut short.
    if (entry.name.size() > nameFieldSize) {
        // A GNU long name: the whole path, NUL-terminated, as the data of an "L" entry.
        const std::string longName = entry.name + '\0';
        const std::string block = headerBlock("././@LongLink", longName.size(), 0, 'L', 0);
        out.write(block.data(), block.size());
        out.write(longName.data(), longName.size());
        out.padToBlock();
    }
    const std::string block =
        headerBlock(entry.name, entry.size, entry.mtime, entry.directory ? '5' : '0', entry.directory ? 0755 : 0644);
    out.write(block.data(), block.size());
}

// The header with entry.size has already been written, so exactly that many bytes must follow or
// the next header would be out of place.
void writeEntryData(GzipWriter& out, const Entry& entry) {
    const File source = openForReading(entry.source);
    std::vector<char> chunk(streamChunkSize);
    uint64_t copied = 0;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), source.get())) > 0) {
        copied += got;
        // Stops before writing the excess of a file that has grown; the size test after the loop
        // then reports it.
        if (copied > entry.size) break;
        out.write(chunk.data(), got);
    }
    // Tested before the size, so a failed read is not reported as a changed file.
    if (std::ferror(source.get())) throw InputError(entry.source + ": read failed");
    if (copied != entry.size)
        throw InputError(entry.source + ": changed while packing (" + std::to_string(entry.size) + " bytes expected)");
    out.padToBlock();
}

}  // namespace

// The list is thrown away; what counts is that any problem in the tree raises its InputError
// before packing starts.
void checkRuntimeDirectory(const std::string& directory) { runtimeEntries(directory); }

std::vector<RuntimeProgram> runtimePrograms(const std::string& directory) {
    std::vector<RuntimeProgram> programs;
    for (const Entry& entry : runtimeEntries(directory)) {
        if (entry.directory) continue;
        std::string name = foldCase(entry.name);
        // A runtime may lie in the directory itself or under "jre/"; both are compared in the same
        // form from here on.
        if (name.rfind("jre/", 0) == 0) name.erase(0, 4);
        const bool program = name == "bin/java.exe" || name == "bin/javaw.exe";
        // Searches from behind "bin/". In "bin/server/jvm.dll" the slash at 10 is found and the
        // rest is "/jvm.dll"; a path one level deeper does not match.
        const size_t vmDirectoryEnd = name.find('/', 4);
        const bool vm = name.rfind("bin/", 0) == 0 && vmDirectoryEnd != std::string::npos &&
                        name.compare(vmDirectoryEnd, std::string::npos, "/jvm.dll") == 0;
        // Gives the name with its case as stored in the archive, not the folded copy.
        if (program || vm) programs.push_back({entry.name, entry.source});
    }
    return programs;
}

RuntimeArchiveStats writeRuntimeArchive(const std::string& directory, const std::string& archivePath) {
    // Listed and checked before the output is opened, so a directory that fails the checks creates
    // no archive file.
    const std::vector<Entry> entries = runtimeEntries(directory);
    GzipWriter out(archivePath);
    RuntimeArchiveStats stats;
    for (const Entry& entry : entries) {
        writeEntryHeader(out, entry);
        if (entry.directory) {
            ++stats.directories;
        } else {
            writeEntryData(out, entry);
            ++stats.files;
        }
    }
    // Two blocks of zeros mark the end of a tar archive.
    const std::string end(2 * blockSize, '\0');
    out.write(end.data(), end.size());
    // Counts everything before compression: headers, padding and the two end blocks.
    stats.tarBytes = out.written();
    // Closed here and not left to the destructor, which would hide a failed last write.
    out.close();
    return stats;
}
