// The executable's own path, path resolution, the temporary directory and
// the per-run extraction directory. Narrow paths are in the file code page
// and used only when every character survived the conversion.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

std::string toNarrow(const std::wstring& text, bool* clean);
// A wide path in the narrow form: itself when every character converts,
// else its short (8.3) form when that converts; nullopt when neither does.
std::optional<std::string> narrowPath(const std::wstring& path);
// A ";"-separated list of paths, entry by entry in that narrow form (an entry
// with neither form stays as converted); separators and empty entries kept.
std::string narrowPathList(const std::wstring& list);

const std::string& modulePathNarrow();
const std::wstring& modulePathWide();
// Directories of the module path, each ending with "\".
const std::string& executableDirectory();
const std::wstring& executableDirectoryWide();
const std::wstring& executableDirectoryFromNarrow();

// Against the current directory; the path itself when that fails.
std::wstring absoluteWide(const std::wstring& path);
bool isRelativePath(const std::string& path);
bool isRelativePathWide(const std::wstring& path);
void collapseBackslashes(std::string& path);
void collapseBackslashesWide(std::wstring& path);

// Relative paths go behind the base file's directory, or the executable's.
std::string resolvePath(const std::string& path, const std::string* baseFile = nullptr);
std::wstring resolvePathWide(const std::wstring& path, bool narrowDerivedDirectory,
                             const std::wstring* baseFile = nullptr);
std::string fullPath(const std::string& path, bool keepCase);
std::wstring fullPathWide(const std::wstring& path, bool narrowDerivedDirectory, bool keepCase);
// ";"-separated list resolved entry by entry; the callback sees each entry.
std::string resolvePathList(const std::string& list, const std::function<void(const std::string&)>& callback);

bool fileExists(const std::string& path);
bool fileExistsWide(const std::wstring& path);
bool findFileTime(const std::string& path, FILETIME* lastWrite);

bool probeDirectory(std::string& path, bool create, bool checkLongName, bool useLongName);
bool probeDirectoryWide(const std::wstring& path, bool create, bool checkLongName);

// The temporary directory ("-temp", else the first usable of the search;
// "" when none is). longNames: the narrow search may take long forms.
std::string tempDirectory(bool longNames);
std::wstring tempDirectoryWide();
// True when the search had to accept a directory it could not test fully.
bool tempDirectoryRelaxed();
// A new file in the temporary directory ("" without one).
std::string tempFileName(bool longNames);
enum class DirectoryResult { created, noTempDirectory, failed };
// The per-run directory for the embedded files: a new temporary file name
// followed by "_dir" and the time, ten attempts.
DirectoryResult createExtractionDirectory(bool longNames, std::string& directory);
std::optional<std::string> shortPathViaShell(const std::wstring& path);

// Short (8.3) and long forms, or "" when the system gives none.
std::wstring shortPathWide(const std::wstring& path);
std::wstring longPathWide(const std::wstring& path);
// The process's current directory ("" when it cannot be read).
std::string currentDirectory();
