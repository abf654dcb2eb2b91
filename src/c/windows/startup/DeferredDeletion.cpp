// The deletion mode runs after the installer that wrote the list has ended:
// it deletes what that process could not delete while running, and falls back
// to deletion at the next reboot when allowed. Nothing here logs: the log
// would itself be a file left behind.
#include "startup/DeferredDeletion.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/Environment.h"
#include "base/Paths.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

constexpr wchar_t caption[] = L"ferrovane";
constexpr wchar_t rebootCheckKey[] = L"SOFTWARE\\tarnwick\\ferrovane\\";
constexpr size_t maxTextLength = 8191;
constexpr int lastPass = 60;
constexpr DWORD semaphorePollMs = 200;
constexpr DWORD passPauseMs = 500;
constexpr DWORD tempPathUnits = 8192;

struct ListLine {
    std::wstring text;
    bool scheduled = false;  // already handed to the reboot deletion
};

struct DeletionRun {
    bool rebootDeletion = false;
    bool forceReboot = false;
    bool rebootNeeded = false;
    std::vector<std::wstring> question, failureText;
};

enum class Section { semaphore, mode, question, failureText, files, directories };

// Relative list entries name paths beside the launcher, and the current
// directory must not keep a directory of the list in use.
void enterOwnDirectory() {
    std::vector<wchar_t> name(32768);
    DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    std::wstring dir(name.data(), n < name.size() ? n : 0);
    dir.erase(dir.find_last_of(L'\\') + 1);
    if (dir.size() > 3) dir.pop_back();
    SetCurrentDirectoryW(dir.c_str());
}

// UTF-16LE lines split at line feeds; a byte-order mark stays part of line 1.
std::vector<ListLine> readList(const std::wstring& path) {
    std::vector<ListLine> lines;
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lines;
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], bytes.data(), text.size() * 2);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        size_t next = end == std::wstring::npos ? text.size() : end + 1;
        std::wstring line = text.substr(start, next - start);
        while (!line.empty() && (line.back() == L'\r' || line.back() == L'\n')) line.pop_back();
        lines.push_back({line, false});
        start = next;
    }
    return lines;
}

// The writer holds the semaphore until it ends; creating the name tells
// whether it still exists.
void waitForSemaphore(const std::wstring& name) {
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        Handle semaphore(CreateSemaphoreW(nullptr, 1, 1, name.c_str()));
        if (GetLastError() != ERROR_ALREADY_EXISTS) return;
        semaphore.reset();
        Sleep(semaphorePollMs);
    }
}

// The launcher family's own extraction directories: nobody needs them any more,
// so they go at the next reboot whatever the list allows.
bool isFamilyTempPath(const std::wstring& path) {
    return path.find(L"mkr") != std::wstring::npos && path.find(L".tmp_dir") != std::wstring::npos;
}

bool scheduleDeletionAtReboot(const std::wstring& path) {
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

// One attempt on a file or (empty) directory; true when it is gone.
bool removeEntry(ListLine& entry, bool directory, bool finalPass, DeletionRun& run, bool& passFailed) {
    const std::wstring& path = entry.text;
    bool removed = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (removed || !fileExistsWide(path)) return true;
    if (isFamilyTempPath(path)) {
        // Once is enough: a second request would only repeat the same pending entry.
        if (!entry.scheduled) entry.scheduled = scheduleDeletionAtReboot(path);
        return false;
    }
    passFailed = true;
    if (finalPass && run.rebootDeletion && scheduleDeletionAtReboot(path) && !directory) run.rebootNeeded = true;
    return false;
}

// Walks the whole list once; true when everything listed is gone.
bool runPass(std::vector<ListLine>& lines, int pass, DeletionRun& run) {
    bool firstPass = pass == 1, finalPass = pass == lastPass, failed = false;
    Section section = Section::semaphore;
    for (size_t i = 0; i < lines.size();) {
        ListLine& line = lines[i];
        bool gone = false;
        switch (section) {
        case Section::semaphore:
            if (!line.text.empty()) waitForSemaphore(line.text);
            section = Section::mode;
            break;
        case Section::mode:
            run.forceReboot = line.text == L"force_reboot";
            run.rebootDeletion = run.forceReboot || line.text == L"reboot_deletion";
            section = Section::question;
            break;
        case Section::question:
        case Section::failureText:
            if (line.text.compare(0, 9, L"EOSMARKER") == 0)
                section = section == Section::question ? Section::failureText : Section::files;
            else if (firstPass)
                (section == Section::question ? run.question : run.failureText).push_back(line.text);
            break;
        case Section::files:
            if (line.text.empty())
                section = Section::directories;
            else
                gone = removeEntry(line, false, finalPass, run, failed);
            break;
        case Section::directories:
            if (!line.text.empty()) gone = removeEntry(line, true, finalPass, run, failed);
            break;
        }
        if (gone)
            lines.erase(lines.begin() + i);
        else
            ++i;
    }
    return !failed;
}

std::wstring joinLines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += L'\n';
        text += lines[i];
    }
    if (text.size() > maxTextLength) text.resize(maxTextLength);
    return text;
}

std::wstring rebootCheckDirectory() {
    std::vector<wchar_t> buffer(tempPathUnits);
    DWORD n = GetTempPathW(tempPathUnits, buffer.data());
    if (n == 0 || n >= tempPathUnits) return environmentValue(L"HOMEDRIVE") + environmentValue(L"HOMEPATH");
    std::wstring dir(buffer.data(), n);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// An empty file that exists until the next reboot deletes it.
std::wstring createRebootCheckFile() {
    std::wstring dir = rebootCheckDirectory();
    wchar_t unique[MAX_PATH];
    if (GetTempFileNameW(dir.c_str(), L"ide", 0, unique)) return unique;
    srand(static_cast<unsigned>(time(nullptr)));
    // The home fallback has no trailing backslash.
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    std::wstring name = formatText(L"%smkr%d", dir.c_str(), rand());
    Handle created(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return name;
}

void writeRebootCheckRecord(const std::wstring& path) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        RegKey key;
        if (RegCreateKeyExW(root, rebootCheckKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
            continue;
        RegSetValueExW(key.get(), L"RebootCheckFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       DWORD((path.size() + 1) * sizeof(wchar_t)));
    }
}

void recordPendingReboot() {
    std::wstring path = createRebootCheckFile();
    if (scheduleDeletionAtReboot(path)) writeRebootCheckRecord(path);
}

// Texts of five characters or fewer are placeholders the writer left empty.
bool isShownText(const std::wstring& text) { return text.size() > 5; }

void restartOrExplain(const std::wstring& failureText) {
    if (!restartWindows() && isShownText(failureText))
        MessageBoxW(nullptr, failureText.c_str(), caption, MB_OK | MB_ICONWARNING);
}

bool enableShutdownPrivilege() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) return false;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // TRUE comes back even when the privilege was not granted: only the error code tells.
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

int runDeletionMode(const std::wstring& listFile) {
    enterOwnDirectory();
    std::vector<ListLine> lines = readList(listFile);
    DeletionRun run;
    for (int pass = 1; pass <= lastPass; ++pass) {
        if (runPass(lines, pass, run)) break;
        if (pass < lastPass) Sleep(passPauseMs);
    }
    DeleteFileW(listFile.c_str());

    std::wstring question = joinLines(run.question), failureText = joinLines(run.failureText);
    if (run.forceReboot) {
        restartOrExplain(failureText);
    } else if (run.rebootNeeded) {
        if (isShownText(question) && MessageBoxW(nullptr, question.c_str(), caption, MB_YESNO | MB_ICONQUESTION) == IDYES)
            restartOrExplain(failureText);
        else
            recordPendingReboot();
    }
    return 0;
}

void runRebootMode() {
    Sleep(5000);
    restartWindows();
}

bool restartWindows() { return enableShutdownPrivilege() && ExitWindowsEx(EWX_REBOOT, 0) != FALSE; }
