// The test every runtime candidate goes through: which java executable a
// runtime home has, which version it is (from the per-user cache or by running
// it with "-version"), and whether that version satisfies the configured rules.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AppendedFormat.h"

// A version split at ".", "_", "-" and "+"; as a bound, empty means no bound.
using VersionComponents = std::vector<int32_t>;
// Runtimes that passed their check but whose VM library did not load.
using NonWorkingRuntimes = std::vector<std::string>;

// Bounds of the version buffers the callers hold.
constexpr size_t searchVersionUnits = 2000;
constexpr size_t registryVersionUnits = AppendedFormat::valueBufferUnits;

VersionComponents splitVersion(const std::string& text);
// The early-access rule, then the exact minimum and maximum test.
bool versionInBounds(const std::string& version, const VersionComponents& min, const VersionComponents& max,
                     bool allowBeta);
// Bounds test in which a version with fewer components than a bound passes.
bool versionPrefixInBounds(const std::string& version, const VersionComponents& min, const VersionComponents& max);
// True when a is strictly newer than b.
bool isNewerVersion(const std::string& a, const std::string& b);

// The executable to test for a runtime home; false only when a development
// kit is required and the home has no "lib\tools.jar".
bool javaExeForHome(const std::string& home, std::string& path);
// path is normalised in place (and may become javaw.exe); version receives
// what was found, at most versionUnits - 1 characters from the cache.
bool checkJavaExe(std::string& path, std::string& version, const VersionComponents& min,
                  const VersionComponents& max, bool allowBeta, bool useCache,
                  size_t versionUnits = registryVersionUnits);
bool probeJavaVersion(const std::string& path, const FILETIME& lastWriteTime, std::string& version);

// True while the list holds fewer than 50 entries afterwards.
bool addNonWorkingJava(const std::string& path);
// The process's list; checkJavaExe fails every runtime on it.
NonWorkingRuntimes& nonWorkingRuntimes();

// RuntimeVersionCache: HKCU "SOFTWARE\tarnwick\mokru\jvms\" + key name, per
// executable "LastWriteTime" (8 bytes) and "Version" (no NUL stored); shared
// with the other launchers of the family. The key name is the path with
// backslashes turned into slashes.
std::string runtimeKeyName(const std::string& path);
bool readCachedVersion(const std::string& path, const FILETIME& lastWriteTime, std::string& version,
                       size_t versionUnits);
void writeCachedVersion(const std::string& path, const FILETIME& lastWriteTime, const std::string& version);

// A string value of an open key read into a buffer of the given size; a NUL
// is supplied when the stored data lacks one.
bool readRegistryText(HKEY key, const char* valueName, size_t bufferBytes, std::string& text);
