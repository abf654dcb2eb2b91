/*
 * Finds the launcher's own path, resolves other paths against its directory and chooses a writable
 * temporary directory, in narrow (file code page) and wide forms. The module path is computed
 * first, the executable's directories are cut from it, and relative paths are then appended to
 * those. The temporary searches walk one table of candidates and probe each by creating a
 * directory in it; the extraction directory is built on the result. Answers are kept in one cache
 * that is filled at first use and has no lock.
 */
#include "base/Paths.h"
#include "AppendedFormat.h"

#include <shlobj.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/Environment.h"
#include "base/DiagnosticLog.h"
#include "base/LauncherState.h"
#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

// One capacity for nearly all path buffers here. The Windows path functions return the needed size
// when a buffer is too small, so a result of pathUnits or more is treated as a failure, not as a
// length.
constexpr DWORD pathUnits = AppendedFormat::valueBufferUnits;

// The two flags record that a computation was attempted, so a failed one is not repeated. The
// temporary directories have no flag: an empty string means not found yet, and the next request
// searches again.
struct PathCache {
    bool moduleDone = false;
    std::wstring moduleWide;
    std::string moduleNarrow;
    bool dirsDone = false;
    std::string exeDir;
    // Widened from exeDir, so it can differ from exeDirWide, for example when the narrow path had
    // to be a short 8.3 form.
    std::wstring exeDirFromNarrow;
    std::wstring exeDirWide;
    std::string tempNarrow;
    std::wstring tempWide;
    // Shared by the narrow and the wide search: either one sets it on reaching stage 2, and
    // nothing sets it back.
    bool tempRelaxed = false;
};

PathCache cache;

// At least five characters, so a bare ".exe" without a name does not pass.
bool hasExeSuffix(const std::string& path) { return path.size() >= 5 && endsWithIgnoringCase(path, ".exe"); }

// Fills both module paths. The wide one is the long form; the narrow one is the first usable of
// four attempts: the long path converted, its short form converted, the short form printed by
// cmd.exe, and the system's own narrow calls. Usable means that it ends in ".exe" and, for the
// first two, that the conversion lost no character.
void computeModulePath() {
    cache.moduleDone = true;
    std::vector<wchar_t> name(pathUnits);
    DWORD n = GetModuleFileNameW(nullptr, name.data(), pathUnits);
    // A truncated name returns the full buffer size, so n equal to pathUnits gives an empty name
    // instead of a cut one.
    std::wstring moduleName(name.data(), n < pathUnits ? n : 0);
    std::vector<wchar_t> longBuf(pathUnits);
    DWORD longLength = GetLongPathNameW(moduleName.c_str(), longBuf.data(), pathUnits);
    // Read at once, before another call can overwrite the last error.
    DWORD error = GetLastError();
    logInfo(L"init file name %s %s %d %d", moduleName.c_str(), longBuf.data(), longLength, error);
    std::wstring longPath = longLength > 0 && longLength < pathUnits ? std::wstring(longBuf.data(), longLength) : moduleName;

    bool clean = false;
    std::string narrow = toNarrow(longPath, &clean);
    if (!clean || !hasExeSuffix(narrow)) {
        narrow = toNarrow(shortPathWide(longPath), &clean);
        if (!clean || !hasExeSuffix(narrow)) {
            std::optional<std::string> viaShell = shortPathViaShell(longPath);
            if (viaShell && hasExeSuffix(*viaShell)) {
                narrow = *viaShell;
            } else {
                // Last resort, taken without the ".exe" test. If it fails too, the narrow path
                // stays empty.
                std::vector<char> a(pathUnits), s(pathUnits);
                DWORD an = GetModuleFileNameA(nullptr, a.data(), pathUnits);
                DWORD sn = an > 0 && an < pathUnits ? GetShortPathNameA(a.data(), s.data(), pathUnits) : 0;
                narrow = sn > 0 && sn < pathUnits ? std::string(s.data(), sn) : std::string();
            }
        }
    }
    collapseBackslashesWide(longPath);
    cache.moduleWide = longPath;
    // Doubled backslashes are removed on the wide text, where a backslash is a unit of its own.
    // The narrow path is replaced only when the way back loses nothing.
    std::wstring narrowAsWide = narrowToWide(narrow);
    collapseBackslashesWide(narrowAsWide);
    std::string back = toNarrow(narrowAsWide, &clean);
    if (clean) narrow = back;
    cache.moduleNarrow = narrow;
}

// Cuts after the last separator of either kind and keeps it, so that a name can be appended
// directly: "C:\app\x.exe" gives "C:\app\". A path without a separator gives an empty string.
template <typename S>
S directoryOf(const S& path) {
    auto cut = path.find_last_of(typename S::value_type('\\'));
    auto slash = path.find_last_of(typename S::value_type('/'));
    if (slash != S::npos && (cut == S::npos || slash > cut)) cut = slash;
    return cut == S::npos ? S() : path.substr(0, cut + 1);
}

// Falls back to the path as given when the system cannot expand it or the result would not fit.
std::string absoluteNarrow(const std::string& path) {
    std::vector<char> buf(pathUnits);
    DWORD n = GetFullPathNameA(path.c_str(), pathUnits, buf.data(), nullptr);
    return n > 0 && n < pathUnits ? std::string(buf.data(), n) : path;
}

void computeDirectories() {
    if (cache.dirsDone) return;
    cache.dirsDone = true;
    cache.exeDir = directoryOf(absoluteNarrow(modulePathNarrow()));
    cache.exeDirFromNarrow = narrowToWide(cache.exeDir);
    cache.exeDirWide = directoryOf(absoluteWide(modulePathWide()));
}

// Absolute means a drive with a colon and backslash, or two leading backslashes. A leading quote
// is skipped, so "C:\a" in quotes is absolute too, while "\a\b" and "C:a" count as relative. The
// length tests come first because they keep start + 2 inside the text.
template <typename S>
bool isRelativeImpl(const S& path) {
    using C = typename S::value_type;
    size_t start = 0;
    if (path.size() < 3) return true;
    if (path[0] == C('"')) {
        if (path.size() < 4) return true;
        start = 1;
    }
    if (path[start + 1] == C(':') && path[start + 2] == C('\\')) return false;
    if (path[start] == C('\\') && path[start + 1] == C('\\')) return false;
    return true;
}

template <typename S>
void collapseImpl(S& path) {
    using C = typename S::value_type;
    if (path.size() <= 2) return;
    // The first two characters are copied untouched to preserve the start of a network path:
    // "\\srv\\share" becomes "\\srv\share", and "C:\\a" becomes "C:\a".
    S out = path.substr(0, 2);
    for (size_t i = 2; i < path.size(); ++i) {
        if (path[i] == C('\\') && out.back() == C('\\')) continue;
        out += path[i];
    }
    path = out;
}

// Changes A to Z alone; other letters, such as accented capitals, keep their case.
void lowerAscii(std::wstring& text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
}

// The time has a resolution of one second, so the process id is multiplied in to tell apart
// processes that start within the same second.
void seedRandom() { srand(static_cast<unsigned>(time(nullptr)) * GetCurrentProcessId()); }

// Tests by doing: creates a directory inside dir and removes it again, which shows more than
// reading attributes would. The name carries the process id and a random number to avoid clashes
// with other runs.
bool writableNarrow(const std::string& dir) {
    seedRandom();
    std::string name = dir + "\\mkrtw" + std::to_string(GetCurrentProcessId()) + std::to_string(rand());
    // Clears an empty leftover of the same name, since creation would fail on it and the directory
    // would wrongly count as not writable.
    RemoveDirectoryA(name.c_str());
    if (!CreateDirectoryA(name.c_str(), nullptr)) return false;
    // Creation alone is not enough; the new directory must also be found by a search under the
    // same name.
    bool found = fileExists(name);
    RemoveDirectoryA(name.c_str());
    return found;
}

bool writableWide(const std::wstring& dir) {
    seedRandom();
    std::wstring name = formatText(L"%s\\mkrtw%d%d", dir.c_str(), GetCurrentProcessId(), rand());
    RemoveDirectoryW(name.c_str());
    if (!CreateDirectoryW(name.c_str(), nullptr)) return false;
    bool found = fileExistsWide(name);
    RemoveDirectoryW(name.c_str());
    return found;
}

// Values that could not have fitted the 6,000-unit buffer count as unset.
std::wstring environmentWide(const wchar_t* name) {
    std::wstring value = environmentValue(name);
    return value.size() < pathUnits ? value : std::wstring();
}

std::wstring windowsDirectory() {
    wchar_t buf[MAX_PATH];
    UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

const SystemFunction<HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR)> getFolderPath{L"shell32.dll",
                                                                                    "SHGetFolderPathW"};

// Creates the "ferrovane" level here because CreateDirectoryW makes one level at a time; the
// "temp" level is left to the probe, whose table entry asks for creation. A failure is ignored, as
// it also occurs when the directory exists, and the probe decides anyway.
std::wstring commonAppDataTemp() {
    if (!getFolderPath) return {};
    wchar_t buf[MAX_PATH] = {};
    if (FAILED(getFolderPath(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buf)) || !buf[0]) return {};
    std::wstring dir = std::wstring(buf) + L"\\ferrovane";
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir + L"\\temp";
}

enum class Source { systemTemp, profileTemp, homePath, commonAppData, windowsTemp, cTemp, cTmp, windows };

// One step of the temporary directory search. Here create means making the directory first, and
// check means rejecting it when its long name contains a question mark.
struct Candidate {
    int stage;
    Source source;
    bool create, check;
    bool useLongName;  // narrow search: only when key 10009 asks for long names
};

// The order is the preference. Stage 2 repeats the first three sources without the long name
// check, after everything else has failed. "c:\tmp" stands twice in stage 1: first it must already
// exist, and only after the Windows directory is it created.
constexpr Candidate candidates[] = {
    {1, Source::systemTemp, true, true, true},     {1, Source::profileTemp, false, true, true},
    {1, Source::homePath, false, true, true},      {1, Source::commonAppData, true, true, true},
    {1, Source::windowsTemp, false, false, false}, {1, Source::cTemp, false, false, false},
    {1, Source::cTmp, false, false, false},        {1, Source::windows, false, false, false},
    {1, Source::cTmp, true, false, false},         {2, Source::systemTemp, true, false, true},
    {2, Source::profileTemp, false, false, true},  {2, Source::homePath, false, false, true},
};

// An empty result means that the source has nothing to offer, and both searches then skip it.
std::wstring candidatePath(Source source) {
    switch (source) {
    case Source::systemTemp: {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        return n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring();
    }
    case Source::profileTemp: {
        std::wstring profile = environmentWide(L"USERPROFILE");
        return profile.empty() ? profile : profile + L"\\AppData\\Local\\Temp";
    }
    case Source::homePath: {
        // Both halves are needed: "C:" and "\Users\x" give "C:\Users\x", while either one alone
        // gives no candidate.
        std::wstring drive = environmentWide(L"HOMEDRIVE"), path = environmentWide(L"HOMEPATH");
        return drive.empty() || path.empty() ? std::wstring() : drive + path;
    }
    case Source::commonAppData: return commonAppDataTemp();
    case Source::windowsTemp: {
        std::wstring windows = windowsDirectory();
        return windows.empty() ? windows : windows + L"\\temp";
    }
    case Source::cTemp: return L"c:\\temp";
    case Source::cTmp: return L"c:\\tmp";
    case Source::windows: return windowsDirectory();
    }
    return {};
}

std::string searchTempNarrow(bool longNames) {
    for (const Candidate& c : candidates) {
        // Set before the candidate is tried, so it stays true even if no relaxed candidate passes.
        if (c.stage == 2) cache.tempRelaxed = true;
        std::wstring wide = candidatePath(c.source);
        if (wide.empty()) continue;
        // A directory outside the file code page is taken in its short form.
        std::optional<std::string> path = narrowPath(wide);
        // The probe may replace the path with its long form, so the path is returned as it stands
        // after the call.
        if (path && probeDirectory(*path, c.create, c.check, c.useLongName && longNames)) return *path;
    }
    return {};
}

std::wstring searchTempWide() {
    for (const Candidate& c : candidates) {
        if (c.stage == 2) cache.tempRelaxed = true;
        std::wstring path = candidatePath(c.source);
        if (!path.empty() && probeDirectoryWide(path, c.create, c.check)) return path;
    }
    return {};
}

// Answers true for a drive root ("C:\", also with "." or ".\." after it) without a search, because
// FindFirstFile does not find root directories. The first character is not examined; all other
// paths go to the given search.
template <typename S, typename Exists>
bool existsImpl(const S& path, Exists search) {
    using C = typename S::value_type;
    if (path.size() > 1) {
        S rest = path.substr(1);
        if (rest == S{C(':'), C('\\')} || rest == S{C(':'), C('\\'), C('.')} ||
            rest == S{C(':'), C('\\'), C('.'), C('\\'), C('.')})
            return true;
    }
    return search(path);
}

}  // namespace

std::string toNarrow(const std::wstring& text, bool* clean) {
    *clean = false;
    // Handled first because WideCharToMultiByte treats a length of zero as an error.
    if (text.empty()) {
        *clean = true;
        return {};
    }
    UINT cp = fileCodePage();
    // Without this flag a character could silently become a similar-looking one and name a
    // different file. With it the character turns into "?", and usedDefault reports the loss.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    const char* defaultChar = "?";
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = &usedDefault;
    int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, usedDefaultOut);
    if (n <= 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Code pages such as UTF-8 take neither flags nor a default character.
        flags = 0;
        defaultChar = nullptr;
        usedDefaultOut = nullptr;
        n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    }
    // A failed conversion gives an empty string with clean still false, so callers can tell it
    // from an empty input.
    if (n <= 0) return {};
    std::string out(n, '\0');
    WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), &out[0], n, defaultChar, usedDefaultOut);
    *clean = !usedDefault;
    return out;
}

std::wstring absoluteWide(const std::wstring& path) {
    std::vector<wchar_t> buf(pathUnits);
    DWORD n = GetFullPathNameW(path.c_str(), pathUnits, buf.data(), nullptr);
    return n > 0 && n < pathUnits ? std::wstring(buf.data(), n) : path;
}

// The short form rescues a path with characters outside the code page, but Windows can give it
// only for a path that exists. nullopt therefore means that no lossless narrow spelling was found.
std::optional<std::string> narrowPath(const std::wstring& path) {
    bool clean = false;
    std::string narrow = toNarrow(path, &clean);
    if (clean) return narrow;
    std::wstring shortForm = shortPathWide(path);
    if (shortForm.empty()) return std::nullopt;
    narrow = toNarrow(shortForm, &clean);
    if (clean) return narrow;
    return std::nullopt;
}

// Converts entry by entry, because a short form exists for a single path and not for a list. Empty
// entries and their separators are kept, so "a;;b" stays "a;;b".
std::string narrowPathList(const std::wstring& list) {
    std::string out;
    for (size_t start = 0;;) {
        size_t end = list.find(L';', start);
        std::wstring entry = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        bool clean = false;
        // An entry without a lossless form is still included, with "?" for the characters that do
        // not fit.
        out += entry.empty() ? std::string() : narrowPath(entry).value_or(toNarrow(entry, &clean));
        if (end == std::wstring::npos) return out;
        out += ';';
        start = end + 1;
    }
}

const std::string& modulePathNarrow() {
    if (!cache.moduleDone) computeModulePath();
    return cache.moduleNarrow;
}

const std::wstring& modulePathWide() {
    if (!cache.moduleDone) computeModulePath();
    return cache.moduleWide;
}

const std::string& executableDirectory() {
    computeDirectories();
    return cache.exeDir;
}

const std::wstring& executableDirectoryWide() {
    computeDirectories();
    return cache.exeDirWide;
}

const std::wstring& executableDirectoryFromNarrow() {
    computeDirectories();
    return cache.exeDirFromNarrow;
}

bool isRelativePath(const std::string& path) { return isRelativeImpl(path); }
bool isRelativePathWide(const std::wstring& path) { return isRelativeImpl(path); }
void collapseBackslashes(std::string& path) { collapseImpl(path); }
void collapseBackslashesWide(std::wstring& path) { collapseImpl(path); }

// A relative path is taken from the base file's directory, or without one from the executable's,
// and not from the current directory: "lib\a.jar" beside "C:\app\x.exe" gives "C:\app\lib\a.jar".
// Segments such as ".." remain; fullPath resolves them.
std::string resolvePath(const std::string& path, const std::string* baseFile) {
    std::string out;
    if (isRelativePath(path)) out = baseFile ? directoryOf(absoluteNarrow(*baseFile)) : executableDirectory();
    out += path;
    collapseBackslashes(out);
    return out;
}

// narrowDerivedDirectory matters only for a relative path without a base file.
std::wstring resolvePathWide(const std::wstring& path, bool narrowDerivedDirectory, const std::wstring* baseFile) {
    std::wstring out;
    if (isRelativePathWide(path)) {
        if (baseFile)
            out = directoryOf(absoluteWide(*baseFile));
        else
            out = narrowDerivedDirectory ? executableDirectoryFromNarrow() : executableDirectoryWide();
    }
    out += path;
    collapseBackslashesWide(out);
    return out;
}

std::string fullPath(const std::string& path, bool keepCase) {
    // Resolving comes first: GetFullPathNameA would otherwise complete a relative path from the
    // current directory.
    std::string out = absoluteNarrow(resolvePath(path));
    if (!keepCase) {
        // Lower case is applied to the wide text because in a double-byte code page the second
        // byte of a character can look like a capital letter. If the way back is not lossless, the
        // path keeps its case.
        std::wstring wide = narrowToWide(out);
        lowerAscii(wide);
        bool clean = false;
        std::string back = toNarrow(wide, &clean);
        if (clean) out = back;
    }
    collapseBackslashes(out);
    return out;
}

std::wstring fullPathWide(const std::wstring& path, bool narrowDerivedDirectory, bool keepCase) {
    std::wstring out = absoluteWide(resolvePathWide(path, narrowDerivedDirectory));
    if (!keepCase) lowerAscii(out);
    collapseBackslashesWide(out);
    return out;
}

// The callback, which may be empty, receives each entry after it has been resolved and added, in
// list order.
std::string resolvePathList(const std::string& list, const std::function<void(const std::string&)>& callback) {
    std::string out;
    for (const std::string& raw : splitList(list)) {
        std::string entry = resolvePath(raw);
        if (!out.empty()) out += ';';
        out += entry;
        if (callback) callback(entry);
    }
    return out;
}

// Directories count as well as files, which the write test above relies on.
bool fileExists(const std::string& path) {
    return findFileTime(path, nullptr);
}

// For a drive root the result is true without a search, and lastWrite keeps what the caller had in
// it.
bool findFileTime(const std::string& path, FILETIME* lastWrite) {
    return existsImpl(path, [lastWrite](const std::string& p) {
        WIN32_FIND_DATAA data;
        FindHandle find(FindFirstFileA(p.c_str(), &data));
        if (!find) return false;
        if (lastWrite) *lastWrite = data.ftLastWriteTime;
        return true;
    }) ;
}

bool fileExistsWide(const std::wstring& path) {
    return existsImpl(path, [](const std::wstring& p) {
        WIN32_FIND_DATAW data;
        FindHandle find(FindFirstFileW(p.c_str(), &data));
        return static_cast<bool>(find);
    });
}

// The path is both input and output: with useLongName it may come back in its long form. The final
// answer is the write test, so a failed creation or a failed long name lookup does not by itself
// reject the directory.
bool probeDirectory(std::string& path, bool create, bool checkLongName, bool useLongName) {
    if (path.empty()) return false;
    if (create) CreateDirectoryA(path.c_str(), nullptr);
    if (checkLongName || useLongName) {
        DWORD length = GetLongPathNameA(path.c_str(), nullptr, 0);
        if (length > 0) {
            std::vector<char> buf(length + 10);
            DWORD n = GetLongPathNameA(path.c_str(), buf.data(), length + 10);
            if (n > 0 && n < length + 10) {
                std::string longForm(buf.data(), n);
                // A question mark cannot occur in a Windows file name, so here it marks a
                // character that the code page cannot hold. With the check the directory is
                // rejected; without it the path is used as it was given.
                if (longForm.find('?') != std::string::npos) {
                    if (checkLongName) return false;
                } else if (useLongName && longForm.size() < pathUnits && longForm != path) {
                    logInfo(L"using long path %S", longForm.c_str());
                    path = longForm;
                }
            }
        }
    }
    return writableNarrow(path);
}

bool probeDirectoryWide(const std::wstring& path, bool create, bool checkLongName) {
    if (path.empty()) return false;
    if (create) CreateDirectoryW(path.c_str(), nullptr);
    // longPathWide gives an empty string on failure, which contains no question mark and so passes
    // on to the write test.
    if (checkLongName && longPathWide(path).find(L'?') != std::wstring::npos) return false;
    return writableWide(path);
}

// A directory given by "-temp" is returned without a probe. Otherwise longNames counts only for
// the search that succeeds: later calls get the cached path, whatever they pass.
std::string tempDirectory(bool longNames) {
    if (!launcher.manualTempDirNarrow.empty()) return launcher.manualTempDirNarrow;
    if (cache.tempNarrow.empty()) cache.tempNarrow = searchTempNarrow(longNames);
    return cache.tempNarrow;
}

std::wstring tempDirectoryWide() {
    if (!launcher.manualTempDirWide.empty()) return launcher.manualTempDirWide;
    if (cache.tempWide.empty()) cache.tempWide = searchTempWide();
    return cache.tempWide;
}

// Meaningful only after a search has run; before that it is false.
bool tempDirectoryRelaxed() { return cache.tempRelaxed; }

std::string tempFileName(bool longNames) {
    std::string dir = tempDirectory(longNames);
    if (dir.empty()) return dir;
    logInfo(L"tempPath is %S", dir.c_str());
    char buf[MAX_PATH];
    std::string name;
    // With 0 as its number argument the function finds an unused name and creates an empty file
    // under it. The fallback below only composes a name and creates nothing.
    if (GetTempFileNameA(dir.c_str(), "mkr", 0, buf)) {
        name = buf;
    } else {
        logInfo(L"GetTempFileName failed (last error %d)", GetLastError());
        if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
        seedRandom();
        name = dir + "mkr" + std::to_string(rand());
    }
    logInfo(L"tempFile is %S", name.c_str());
    return name;
}

// Tries up to ten names of the form temporary file name, "_dir" and the time in seconds.
// CreateDirectoryA fails on an existing directory, so "created" means that this call made it.
// Without a temporary directory it gives up at once, and directory stays empty on both kinds of
// failure.
DirectoryResult createExtractionDirectory(bool longNames, std::string& directory) {
    directory.clear();
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string file = tempFileName(longNames);
        if (file.empty()) return DirectoryResult::noTempDirectory;
        std::string name = file + "_dir" + std::to_string(static_cast<int>(static_cast<DWORD>(time(nullptr))));
        logInfo(L"Temp dir3: %S", name.c_str());
        if (CreateDirectoryA(name.c_str(), nullptr)) {
            directory = name;
            return DirectoryResult::created;
        }
        logInfo(L"Could not create dir (%d)", GetLastError());
    }
    return DirectoryResult::failed;
}

// Lets cmd.exe print the short form of the path and reads it through a pipe. computeModulePath
// uses this when its own conversions give no usable name.
std::optional<std::string> shortPathViaShell(const std::wstring& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        logInfo(L"CreatePipe error (%d)", GetLastError());
        return std::nullopt;
    }
    Handle reader(readEnd), writer(writeEnd);
    // The pipe was made inheritable for the child's output; the reading end is excluded because it
    // belongs to this process alone.
    if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        logInfo(L"SetHandleInformation error (%d)", GetLastError());
        return std::nullopt;
    }
    std::wstring command = windowsDirectory() +
                           formatText(L"\\system32\\cmd.exe /C for %%I in (\"%s\") do @echo %%~sI", path.c_str());
    logInfo(L"executing %s", command.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it gets a terminated copy that it can
    // change.
    std::vector<wchar_t> mutableCommand(command.begin(), command.end());
    mutableCommand.push_back(L'\0');
    if (!CreateProcessW(nullptr, mutableCommand.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        logInfo(L"could not execute cmd.exe");
        return std::nullopt;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    // Close this process's writing end before reading. While it is open the pipe has no end, and
    // ReadFile would go on waiting after the child has finished.
    writer.reset();
    std::string output;
    char chunk[512];
    DWORD got = 0;
    while (output.size() < pathUnits && ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
        output.append(chunk, got);
    // The last chunk can pass the limit by up to 511 bytes, so the excess is cut.
    if (output.size() > pathUnits) output.resize(pathUnits);
    logInfo(L"finished reading from cmd.exe %d \"%S\"", static_cast<int>(output.size()), output.c_str());
    WaitForSingleObject(pi.hProcess, 5000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    logInfo(L"Exit Code %d", code);
    if (code == STILL_ACTIVE) {
        logInfo(L"Terminating process");
        TerminateProcess(pi.hProcess, 1);
        return std::nullopt;
    }
    // Only the first line counts, and its line end must be present as a sign that it arrived
    // whole. Five characters or fewer, or a nonzero exit code, count as no answer.
    size_t end = output.find_first_of("\r\n");
    if (code != 0 || output.size() <= 5 || end == std::string::npos) return std::nullopt;
    std::string result = output.substr(0, end);
    logInfo(L"Using %S", result.c_str());
    return result;
}

// Empty when the path does not exist or its long form does not fit; callers must treat that as
// unknown.
std::wstring longPathWide(const std::wstring& path) {
    std::vector<wchar_t> buf(pathUnits);
    DWORD n = GetLongPathNameW(path.c_str(), buf.data(), pathUnits);
    return n > 0 && n < pathUnits ? std::wstring(buf.data(), n) : std::wstring();
}

std::string currentDirectory() {
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    std::string dir(needed, '\0');
    DWORD n = GetCurrentDirectoryA(needed, &dir[0]);
    // The first size includes the terminator and the second does not, so success is below needed.
    // If the directory became longer in between, the result is empty.
    dir.resize(n < needed ? n : 0);
    return dir;
}

// Empty on failure, which narrowPath takes to mean that there is no short form.
std::wstring shortPathWide(const std::wstring& path) {
    std::vector<wchar_t> buf(pathUnits);
    DWORD n = GetShortPathNameW(path.c_str(), buf.data(), pathUnits);
    return n > 0 && n < pathUnits ? std::wstring(buf.data(), n) : std::wstring();
}
