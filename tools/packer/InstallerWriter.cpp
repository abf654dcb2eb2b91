#include "InstallerWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "AppendedFormat.h"
#include "ConfigKeys.h"
#include "Crc32.h"
#include "FileIo.h"
#include "LauncherWidth.h"
#include "Manifest.h"
#include "PeImage.h"
#include "PeKind.h"
#include "PeResources.h"
#include "RuntimeArchive.h"
#include "TemporaryFiles.h"
#include "TextEncoding.h"

namespace fs = std::filesystem;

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
        const int fd = createTemporaryFile(path_);
        if (fd < 0) throw InputError(target + ": cannot create a file beside it: " + std::strerror(errno));
        file_.reset(fdopen(fd, "w+b"));
        if (!file_) {
            close(fd);
            std::remove(path_.c_str());
            forgetTemporaryFile(path_);
            throw InputError(target + ": cannot open the temporary file: " + std::strerror(errno));
        }
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() {
        if (committed_) return;
        file_.reset();
        std::remove(path_.c_str());
        forgetTemporaryFile(path_);
    }

    std::FILE* get() const { return file_.get(); }
    const std::string& target() const { return target_; }

    void commit(mode_t mode) {
        if (std::fflush(file_.get()) != 0 || fchmod(fileno(file_.get()), mode) != 0) failWrite(target_);
        if (std::fclose(file_.release()) != 0) failWrite(target_);
        if (std::rename(path_.c_str(), target_.c_str()) != 0)
            throw InputError(target_ + ": cannot replace it: " + std::strerror(errno));
        committed_ = true;
        forgetTemporaryFile(path_);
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
    PeChecksum& peChecksum;
    uint64_t start;  // file offset of the first covered byte
    uint32_t crc;
    uint64_t written = 0;

    void write(const char* data, size_t size) {
        Crc32::crcUpdate(crc, data, size);
        peChecksum.add(start + written, data, size);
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
        const int fd = createTemporaryFile(path_);
        if (fd < 0) throw InputError(besides + ": cannot create a file beside it: " + std::strerror(errno));
        close(fd);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        std::remove(path_.c_str());
        forgetTemporaryFile(path_);
    }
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

// The CheckSum is rewritten at the end, and an old signature and COFF symbol
// table are dropped: they lie behind the image and are not copied, and entries
// pointing there would make the output unsignable, or unreadable to objdump
// and strip. Clears these fields in a piece of the image that starts at the
// given offset.
void clearRewrittenFields(char* data, size_t size, uint64_t offset, const PeLayout& layout) {
    const std::pair<uint64_t, uint64_t> fields[] = {{layout.checksumOffset, 4},
                                                    {layout.securityEntryOffset, layout.securityEntryOffset ? 8 : 0},
                                                    {layout.symbolTableOffset, 8}};
    for (const auto& [start, length] : fields)
        for (uint64_t at = std::max(start, offset); at < std::min(start + length, offset + size); ++at)
            data[at - offset] = 0;
}

void copyImage(std::FILE* from, const std::string& fromPath, const PeLayout& layout, std::FILE* to,
               const std::string& toPath, PeChecksum& peChecksum) {
    seekTo(from, 0, fromPath);
    std::vector<char> chunk(streamChunkSize);
    for (uint64_t copied = 0; copied < layout.imageEnd;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), layout.imageEnd - copied));
        if (std::fread(chunk.data(), 1, want, from) != want) throw InputError(fromPath + ": read failed");
        clearRewrittenFields(chunk.data(), want, copied, layout);
        peChecksum.add(copied, chunk.data(), want);
        writeAll(to, chunk.data(), want, toPath);
        copied += want;
    }
}

// The same file under another spelling (links, "..", symbolic links) counts too.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

fs::path normalPath(const fs::path& path) {
    std::error_code error;
    fs::path p = fs::weakly_canonical(path, error).lexically_normal();
    return p.filename().empty() ? p.parent_path() : p;  // "rt/" names "rt"
}

bool isInside(const fs::path& path, const fs::path& directory) {
    const fs::path p = normalPath(path);
    const fs::path d = normalPath(directory);
    return std::mismatch(d.begin(), d.end(), p.begin(), p.end()).first == d.end();
}

// Checked before anything is written: the rename at the end would replace an
// input, and exit 0 would hide it.
void refuseOverwritingInputs(const BuildOptions& options, const Package& package) {
    const auto refuse = [&](const std::string& what, const std::string& path) {
        throw InputError(options.output + ": --output is the " + what + " (" + path + "); choose another file");
    };
    if (sameFile(options.output, options.launcher)) refuse("launcher", options.launcher);
    if (sameFile(options.output, options.manifest)) refuse("manifest", options.manifest);
    for (const std::string& path : package.resources.sourceFiles)
        if (sameFile(options.output, path)) refuse("resource file", path);
    for (const EmbeddedFile& f : package.files) {
        if (!f.sourcePath.empty() && sameFile(options.output, f.sourcePath))
            refuse("source of the stored file \"" + windows1252ToUtf8(f.storedName) + "\"", f.sourcePath);
        // The output and the archive are written beside it, inside the tree being packed.
        if (!f.runtimeDirectory.empty() && isInside(fs::absolute(options.output).parent_path(), f.runtimeDirectory))
            throw InputError(options.output + ": --output lies inside the runtime directory " + f.runtimeDirectory +
                             ", which would pack it into itself; choose another directory");
    }
}

// The launcher and the Java side address the installer with signed 32-bit
// positions (the start of the files, the position behind the extracted ones).
// A process loads Java runtimes of its own width only: the launcher must be
// the one of the manifest's width.
// One of our launchers, of the manifest's width; our launcher of the other
// width is named as such, with the file that fits.
void checkLauncherOfWidth(ByteReader& launcher, int width) {
    const std::string problem = launcherImageProblem(launcher, launcherMachine(width));
    if (problem.empty()) return;
    const int other = width == 64 ? 32 : 64;
    if (launcherImageProblem(launcher, launcherMachine(other)).empty())
        throw InputError("is the " + std::to_string(other) + "-bit launcher, but the manifest's \"width\" is " +
                         std::to_string(width) + ": use " + launcherFileName(width));
    throw InputError(problem);
}

void refuseOversizedInstaller(const BuildOptions& options, const Package& package, uint64_t imageEnd,
                              uint64_t blockSize) {
    uint64_t total = imageEnd + AppendedFormat::headerSize + blockSize;
    for (const EmbeddedFile& f : package.files) total += AppendedFormat::fileSizeFieldSize + f.size;
    if (total > AppendedFormat::maxInstallerSize)
        throw InputError(options.output + ": the installer would be " + std::to_string(total) +
                         " bytes, more than the limit of " + std::to_string(AppendedFormat::maxInstallerSize) +
                         " bytes (2 GiB - 1) that its 32-bit positions can address");
}

// The launcher's image with the manifest's icon, version block and splash
// images in its resources, and the record of the bare image.
std::string rebuiltImage(ByteReader& launcher, const PeLayout& layout, const Package& package,
                         const BuildOptions& options) {
    launcher.seek(0);
    std::string original = launcher.bytes(layout.imageEnd, "program image");
    try {
        std::vector<ResourceEntry> entries = imageResources(original);
        applyResourceOptions(package.resources, entries);
        clearRewrittenFields(original.data(), original.size(), 0, layout);
        entries.push_back(bareImageRecord(original));
        return replaceImageResources(original, entries);
    } catch (const InputError& e) {
        throw InputError(options.launcher + ": " + e.what());
    }
}

// The launcher loads the shipped VM into its own process and runs its java.exe:
// both must be built for the launcher's processor.
void refuseForeignRuntime(const BuildOptions& options, const Package& package, uint16_t machine) {
    for (const EmbeddedFile& f : package.files) {
        if (f.runtimeDirectory.empty()) continue;
        for (const RuntimeProgram& program : runtimePrograms(f.runtimeDirectory)) {
            const File file = openForReading(program.source);
            ByteReader reader(file.get(), fileSize(file.get(), program.source));
            const std::optional<PeKind> kind = readPeKind(reader);
            if (!kind || kind->machine == machine) continue;
            throw InputError(options.manifest + ": \"runtime\" directory " + f.runtimeDirectory + ": " +
                             windows1252ToUtf8(program.name) + " is " + describePeKind(*kind) + "; the launcher " +
                             options.launcher + " is built for " + peMachineName(machine) +
                             " and can only use a runtime built for the same processor");
        }
    }
}

PeLayout launcherLayout(ByteReader& launcher, const BuildOptions& options) {
    try {
        return readPeLayout(launcher);
    } catch (const InputError& e) {
        throw InputError(options.launcher + ": " + e.what());
    }
}

// A branded installer given as the launcher packs like the launcher it was
// branded from: its image as it was before the branding, in memory.
struct BareLauncher {
    std::string image;
    File file;
};

std::unique_ptr<BareLauncher> restoredLauncher(ByteReader& launcher, uint64_t imageEnd, const BuildOptions& options) {
    launcher.seek(0);
    auto bare = std::make_unique<BareLauncher>();
    try {
        bare->image = restoreBareImage(launcher.bytes(imageEnd, "program image"));
    } catch (const InputError& e) {
        throw InputError(options.launcher + ": " + e.what());
    }
    if (bare->image.empty()) return nullptr;
    bare->file.reset(fmemopen(bare->image.data(), bare->image.size(), "rb"));
    if (!bare->file) throw InputError(options.launcher + ": " + std::strerror(errno));
    return bare;
}

}  // namespace

void buildInstaller(const BuildOptions& given) {
    Package package = loadManifest(given.manifest);
    // The width, and so the launcher, is known only from the manifest.
    BuildOptions options = given;
    if (options.launcher.empty()) options.launcher = given.defaultLauncher(package.width);
    refuseOverwritingInputs(options, package);

    File launcherFile;
    try {
        launcherFile = openForReading(options.launcher);
    } catch (const InputError& e) {
        throw InputError(std::string("--launcher ") + e.what());
    }
    ByteReader launcherReader(launcherFile.get(), fileSize(launcherFile.get(), options.launcher));
    PeLayout inputLayout;
    try {
        inputLayout = readPeLayout(launcherReader);
        checkLauncherOfWidth(launcherReader, package.width);
    } catch (const InputError& e) {
        throw InputError("--launcher " + options.launcher + ": " + e.what());
    }
    refuseForeignRuntime(options, package, launcherMachine(package.width));
    PeLayout layout = inputLayout;
    struct stat launcherStat {};
    const mode_t mode = fstat(fileno(launcherFile.get()), &launcherStat) == 0 ? (launcherStat.st_mode & 0777) : 0755;
    const std::unique_ptr<BareLauncher> bare = restoredLauncher(launcherReader, layout.imageEnd, options);
    std::FILE* launcher = bare ? bare->file.get() : launcherFile.get();
    ByteReader bareReader(launcher, bare ? bare->image.size() : 0);
    if (bare) layout = launcherLayout(bareReader, options);
    ByteReader& source = bare ? bareReader : launcherReader;

    std::string image = package.resources.empty() ? std::string() : rebuiltImage(source, layout, package, options);
    // A rebuilt image keeps its headers in place, only its end moves.
    const uint64_t imageEnd = image.empty() ? layout.imageEnd : image.size();
    const std::unique_ptr<ScratchFile> runtimeArchive = writeRuntime(package, options);
    const std::string block = configurationBlock(package);
    refuseOversizedInstaller(options, package, imageEnd, block.size());

    TemporaryOutput output(options.output);
    std::FILE* out = output.get();
    PeChecksum peChecksum;
    if (image.empty()) {
        copyImage(launcher, options.launcher, layout, out, options.output, peChecksum);
    } else {
        clearRewrittenFields(image.data(), image.size(), 0, layout);
        peChecksum.add(0, image.data(), image.size());
        writeAll(out, image.data(), image.size(), options.output);
    }

    // The header's checksum fields are known only at the end; reserve them now.
    std::string header;
    appendInt32(header, static_cast<int32_t>(AppendedFormat::magic));
    header.resize(AppendedFormat::headerSize, '\0');
    writeAll(out, header.data(), header.size(), options.output);
    peChecksum.add(imageEnd, header.data(), header.size());

    CoveredWriter covered{out, options.output, peChecksum, imageEnd + AppendedFormat::headerSize, 0};
    Crc32::crcInit(covered.crc);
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
    peChecksum.add(imageEnd + AppendedFormat::checksumFlagOffset, fields.data(), fields.size());

    const uint64_t fileLength = covered.start + covered.written;
    std::string peChecksumField;
    appendInt32(peChecksumField, static_cast<int32_t>(peChecksum.value(fileLength)));
    seekTo(out, layout.checksumOffset, options.output);
    writeAll(out, peChecksumField.data(), peChecksumField.size(), options.output);
    output.commit(mode);

    if (options.quiet) return;
    if (inputLayout.certificateSize != 0)
        std::printf("ferrovane-pack: dropped the launcher's signature (%" PRIu32 " bytes at offset %" PRIu32
                    "); sign %s again\n",
                    inputLayout.certificateSize, inputLayout.certificateOffset, options.output.c_str());
    char checksumText[16] = "off";
    if (package.checksum) std::snprintf(checksumText, sizeof checksumText, "0x%08X", checksum);
    std::printf("ferrovane-pack: wrote %s: image %" PRIu64 " bytes, appended data %" PRIu64
                " bytes, %zu files, checksum %s\n",
                options.output.c_str(), imageEnd, AppendedFormat::headerSize + covered.written,
                package.files.size(), checksumText);
}
