// Test stand-in for a runtime's unpack200.exe: "unpack200 [-r] PACKED TARGET".
// TARGET gets the line "unpacked by unpack200 stand-in from NAME" (NAME: the
// packed file's name) followed by PACKED's bytes; -r deletes PACKED afterwards.
// A packed file starting with "fail" is left alone and the exit code is 3.
// Every call appends its command line to "unpack200.calls" beside the program,
// so tests can check what the launcher ran.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

bool readFile(const std::wstring& path, std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return ok;
}

bool writeFile(const std::wstring& path, const std::string& content, DWORD disposition) {
    HANDLE file = CreateFileW(path.c_str(), disposition == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size();
    CloseHandle(file);
    return ok;
}

void recordCall() {
    std::vector<wchar_t> self(32768);
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    std::wstring calls(self.data(), n);
    calls = calls.substr(0, calls.find_last_of(L'\\') + 1) + L"unpack200.calls";
    writeFile(calls, utf8(GetCommandLineW()) + "\n", OPEN_ALWAYS);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    recordCall();
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    bool removePacked = false;
    std::vector<std::wstring> paths;
    for (int i = 1; argv && i < count; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"-r")
            removePacked = true;
        else if (!arg.empty() && arg[0] != L'-')
            paths.push_back(arg);
    }
    LocalFree(argv);
    if (paths.size() != 2) return 2;
    std::string packed;
    if (!readFile(paths[0], packed)) return 4;
    if (packed.compare(0, 4, "fail") == 0) return 3;
    std::wstring name = paths[0].substr(paths[0].find_last_of(L"\\/") + 1);
    if (!writeFile(paths[1], "unpacked by unpack200 stand-in from " + utf8(name) + "\n" + packed, CREATE_ALWAYS)) return 5;
    if (removePacked) DeleteFileW(paths[0].c_str());
    return 0;
}
