// The runtime an installer ships: a directory tree packed as the gzip-compressed
// tar archive "jre.tar.gz" that the launcher unpacks into "jre".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* runtimeArchiveName = "jre.tar.gz";

struct RuntimeArchiveStats {
    uint64_t tarBytes = 0;  // the uncompressed size, the launcher's progress measure
    uint64_t files = 0;
    uint64_t directories = 0;
};

// Throws InputError naming the directory or the entry the launcher could not
// unpack (a link or special file, a name outside Windows-1252 or Windows file
// names, a path over 5,999 bytes, a file of 2 GiB or more).
void checkRuntimeDirectory(const std::string& directory);
// A file of the runtime that the launcher runs or loads.
struct RuntimeProgram {
    std::string name;    // in the archive, "/" between components
    std::string source;  // the host path
};
// bin/java.exe, bin/javaw.exe and bin/*/jvm.dll, also below a "jre" directory
// (the runtime of a development kit), compared without case like Windows.
std::vector<RuntimeProgram> runtimePrograms(const std::string& directory);
// Writes the archive: ustar headers, GNU long names for paths over 100
// bytes, directories before what they hold, names sorted.
RuntimeArchiveStats writeRuntimeArchive(const std::string& directory, const std::string& archivePath);
