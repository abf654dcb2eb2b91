#include "InstallerWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "AppendedFormat.h"
#include "ConfigKeys.h"
#include "Crc32.h"
#include "FileIo.h"
#include "Manifest.h"
#include "PeImage.h"
#include "PeResources.h"
#include "RuntimeArchive.h"

namespace {

// Payloads above this size report their progress.
constexpr uint64_t progressThreshold = 16ull * 1024 * 1024;

[[noreturn]] void failWrite(const std::string& path) {
    throw InputError(path + ": write failed: " + std::strerror(errno));
}

void writeAll(std::FILE* f, const void* data, size_t size, const std::string& path) {
    if (size != 0 && std::fwrite(data, 1, size, f) != size) failWrite(path);
}

// Written under a temporary name beside the target and renamed over it only
// when complete, so a failed build never leaves a half-written installer.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& target) : target_(target), path_(target + ".XXXXXX") {
        const int fd = mkstemp(path_.data());
        if (fd < 0) throw InputError(target + ": cannot create a file beside it: " + std::strerror(errno));
        file_.reset(fdopen(fd, "w+b"));
        if (!file_) {
            close(fd);
            std::remove(path_.c_str());
            throw InputError(target + ": cannot open the temporary file: " + std::strerror(errno));
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() {
        if (committed_) return;
        file_.reset();
        std::remove(path_.c_str());
    }

    std::FILE* get() const { return file_.get(); }
    const std::string& target() const { return target_; }

    void commit(mode_t mode) {
        if (std::fflush(file_.get()) != 0 || fchmod(fileno(file_.get()), mode) != 0) failWrite(target_);
        if (std::fclose(file_.release()) != 0) failWrite(target_);
        if (std::rename(path_.c_str(), target_.c_str()) != 0)
            throw InputError(target_ + ": cannot replace it: " + std::strerror(errno));
        committed_ = true;
    }

private:
    std::string target_;
    std::string path_;
    File file_;
    bool committed_ = false;
};

// Everything behind the header goes through here, so the checksum sees exactly the covered bytes.
struct CoveredWriter {
    std::FILE* file;
    const std::string& path;
    uint32_t crc;
    uint64_t written = 0;

    void write(const char* data, size_t size) {
        Crc32::crcUpdate(crc, data, size);
        writeAll(file, data, size, path);
        written += size;
    }
};

struct Progress {
    uint64_t total;
    bool enabled;
    uint64_t done = 0;
    uint64_t lastTenth = 0;

    void advance(uint64_t bytes) {
        done += bytes;
        if (!enabled) return;
        const uint64_t tenth = done * 10 / total;
        if (tenth <= lastTenth) return;
        lastTenth = tenth;
        std::fprintf(stderr, "ferrovane-pack: packing files: %" PRIu64 "%% (%" PRIu64 " of %" PRIu64 " bytes)\n",
                     tenth * 10, done, total);
    }
};

void appendEntries(std::string& out, const std::vector<TextEntry>& entries) {
    appendInt32(out, static_cast<int32_t>(entries.size()));
    for (const TextEntry& e : entries) {
        appendInt32(out, e.key);
        appendInt32(out, static_cast<int32_t>(e.bytes.size()));
        out += e.bytes;
    }
}

std::string configurationBlock(const Package& package) {
    std::string out;
    appendEntries(out, package.config);
    appendEntries(out, package.messages);
    appendInt32(out, static_cast<int32_t>(package.languages.size()));
    for (const LanguageSet& set : package.languages) {
        appendInt32(out, static_cast<int32_t>(set.tag.size()));
        out += set.tag;
        appendEntries(out, set.messages);
    }
    return out;
}

// Reads up to the given count into the buffer; 0 means the source has ended.
using ChunkSource = std::function<size_t(char*, size_t)>;

void copyScrambled(CoveredWriter& out, const EmbeddedFile& file, const ChunkSource& read, Progress& progress) {
    std::vector<char> chunk(streamChunkSize);
    for (uint64_t copied = 0; copied < file.size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), file.size - copied));
        const size_t got = read(chunk.data(), want);
        if (got == 0)
            throw InputError(file.sourcePath + ": ended after " + std::to_string(copied) + " of " +
                             std::to_string(file.size) + " bytes (changed while packing?)");
        for (size_t i = 0; i < got; ++i) chunk[i] = static_cast<char>(chunk[i] ^ AppendedFormat::scrambleKey);
        out.write(chunk.data(), got);
        copied += got;
        progress.advance(got);
    }
}

void writeFile(CoveredWriter& out, const EmbeddedFile& file, Progress& progress) {
    std::string sizeField;
    appendInt64(sizeField, static_cast<int64_t>(file.size));
    out.write(sizeField.data(), sizeField.size());
    if (file.sourcePath.empty()) {
        size_t offset = 0;
        copyScrambled(out, file, [&](char* buffer, size_t count) {
            std::memcpy(buffer, file.inlineContent.data() + offset, count);
            offset += count;
            return count;
        }, progress);
        return;
    }
    const File source = openForReading(file.sourcePath);
    copyScrambled(out, file, [&](char* buffer, size_t count) { return std::fread(buffer, 1, count, source.get()); },
                  progress);
    if (std::ferror(source.get())) throw InputError(file.sourcePath + ": read failed");
}

// A file beside the output that lives as long as the build.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& besides) : path_(besides + ".jre.XXXXXX") {
        const int fd = mkstemp(path_.data());
        if (fd < 0) throw InputError(besides + ": cannot create a file beside it: " + std::strerror(errno));
        close(fd);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Packs the runtime directory into its archive (kept while the returned file
// lives), and lets key 151 (the uncompressed size, the launcher's progress
// measure) follow unless set.
std::unique_ptr<ScratchFile> writeRuntime(Package& package, const BuildOptions& options) {
    for (EmbeddedFile& file : package.files) {
        if (file.runtimeDirectory.empty()) continue;
        auto archive = std::make_unique<ScratchFile>(options.output);
        const RuntimeArchiveStats stats = writeRuntimeArchive(file.runtimeDirectory, archive->path());
        file.sourcePath = archive->path();
        file.size = fileSize(openForReading(file.sourcePath).get(), file.sourcePath);
        const bool sizeGiven = std::any_of(package.config.begin(), package.config.end(),
                                           [](const TextEntry& e) { return e.key == Key::runtimeArchiveSize; });
        // The launcher reads the key as a signed 32-bit number.
        const uint64_t progressSize = std::min<uint64_t>(stats.tarBytes, INT32_MAX);
        if (!sizeGiven) package.config.push_back({Key::runtimeArchiveSize, std::to_string(progressSize)});
        if (!options.quiet)
            std::printf("ferrovane-pack: packed runtime %s: %" PRIu64 " files, %" PRIu64 " directories, %" PRIu64
                        " bytes of tar in %" PRIu64 " bytes of %s\n",
                        file.runtimeDirectory.c_str(), stats.files, stats.directories, stats.tarBytes, file.size,
                        runtimeArchiveName);
        return archive;
    }
    return nullptr;
}

void copyPrefix(std::FILE* from, const std::string& fromPath, uint64_t length, std::FILE* to, const std::string& toPath) {
    seekTo(from, 0, fromPath);
    std::vector<char> chunk(streamChunkSize);
    for (uint64_t copied = 0; copied < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - copied));
        if (std::fread(chunk.data(), 1, want, from) != want) throw InputError(fromPath + ": read failed");
        writeAll(to, chunk.data(), want, toPath);
        copied += want;
    }
}

// The launcher's image with the manifest's icon, version block and splash images in its resources.
std::string rebuiltImage(ByteReader& launcher, uint64_t imageEnd, const Package& package, const BuildOptions& options) {
    launcher.seek(0);
    const std::string original = launcher.bytes(imageEnd, "program image");
    try {
        std::vector<ResourceEntry> entries = imageResources(original);
        applyResourceOptions(package.resources, entries);
        return replaceImageResources(original, entries);
    } catch (const InputError& e) {
        throw InputError(options.launcher + ": " + e.what());
    }
}

}  // namespace

void buildInstaller(const BuildOptions& options) {
    Package package = loadManifest(options.manifest);
    const std::unique_ptr<ScratchFile> runtimeArchive = writeRuntime(package, options);

    const File launcher = openForReading(options.launcher);
    ByteReader launcherReader(launcher.get(), fileSize(launcher.get(), options.launcher));
    uint64_t imageEnd;
    try {
        imageEnd = peImageEnd(launcherReader);
    } catch (const InputError& e) {
        throw InputError(options.launcher + ": " + e.what());
    }
    struct stat launcherStat {};
    const mode_t mode = fstat(fileno(launcher.get()), &launcherStat) == 0 ? (launcherStat.st_mode & 0777) : 0755;

    TemporaryOutput output(options.output);
    std::FILE* out = output.get();
    const std::string image = package.resources.empty() ? std::string() : rebuiltImage(launcherReader, imageEnd, package, options);
    if (image.empty())
        copyPrefix(launcher.get(), options.launcher, imageEnd, out, options.output);
    else
        writeAll(out, image.data(), image.size(), options.output);
    imageEnd = image.empty() ? imageEnd : image.size();

    // The header's checksum fields are known only at the end; reserve them now.
    std::string header;
    appendInt32(header, static_cast<int32_t>(AppendedFormat::magic));
    header.resize(AppendedFormat::headerSize, '\0');
    writeAll(out, header.data(), header.size(), options.output);

    CoveredWriter covered{out, options.output, 0};
    Crc32::crcInit(covered.crc);
    const std::string block = configurationBlock(package);
    covered.write(block.data(), block.size());

    uint64_t payload = 0;
    for (const EmbeddedFile& f : package.files) payload += f.size;
    Progress progress{payload, !options.quiet && payload > progressThreshold};
    for (const EmbeddedFile& f : package.files) writeFile(covered, f, progress);

    static_assert(AppendedFormat::checksumOffset == AppendedFormat::checksumFlagOffset + 4 &&
                      AppendedFormat::coveredLengthOffset == AppendedFormat::checksumOffset + 4,
                  "the header fields are written in one piece");
    const uint32_t checksum = package.checksum ? Crc32::crcFinal(covered.crc) : 0;
    std::string fields;
    appendInt32(fields, package.checksum ? 1 : 0);
    appendInt32(fields, static_cast<int32_t>(checksum));
    appendInt64(fields, static_cast<int64_t>(covered.written));
    seekTo(out, imageEnd + AppendedFormat::checksumFlagOffset, options.output);
    writeAll(out, fields.data(), fields.size(), options.output);
    if (!image.empty()) writePeChecksum(out, options.output, peChecksumOffset(image));
    output.commit(mode);

    if (options.quiet) return;
    char checksumText[16] = "off";
    if (package.checksum) std::snprintf(checksumText, sizeof checksumText, "0x%08X", checksum);
    std::printf("ferrovane-pack: wrote %s: image %" PRIu64 " bytes, appended data %" PRIu64
                " bytes, %zu files, checksum %s\n",
                options.output.c_str(), imageEnd, AppendedFormat::headerSize + covered.written, package.files.size(),
                checksumText);
}
