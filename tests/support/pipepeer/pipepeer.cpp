// The other end of a pipe for the pipe natives' tests, written with plain
// Win32 calls and the block framing (4-byte little-endian length, then the
// bytes):
//   pipepeer.exe REPORT listen|connect PIPE STEP...
// "listen" creates the pipe (as the natives' listener does) and reports
// "listening"; "connect" opens it, trying for up to 60 s. Steps, each
// reported as one line in REPORT:
//   send:N       writes a block of N pattern bytes           "sent N"
//   expect:N     reads a block, compares it with the pattern  "expect N ok" / "expect N bad ..."
//   read         reads a block                                "read N HEX" (up to 64 bytes shown)
//   raw:HEX      writes these bytes as they are               "raw N"
//   eof          reads until the read fails                   "eof ERROR"
//   accept       waits for the (next) client                  "accepted" / "accept failed ERROR"
//   disconnect   DisconnectNamedPipe                          "disconnected"
//   close        CloseHandle                                  "closed"
//   sleep:MS
// The pattern byte i of an N-byte block: (i ^ i >> 8 ^ i >> 16 ^ N) * 31 mod 256.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PipeIo.h"

namespace {

std::wstring reportPath;

void report(const std::string& line) {
    HANDLE file = CreateFileW(reportPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

unsigned char patternByte(size_t i, size_t n) { return static_cast<unsigned char>((i ^ i >> 8 ^ i >> 16 ^ n) * 31); }

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = patternByte(i, n);
    return bytes;
}

// A block, or false with the error reported.
bool readBlock(HANDLE pipe, std::vector<unsigned char>& block, const char* step) {
    int length = 0;
    if (!readAll(pipe, &length, sizeof length)) {
        report(std::string(step) + " failed " + std::to_string(GetLastError()));
        return false;
    }
    if (length < 0) {
        report(std::string(step) + " bad length " + std::to_string(length));
        return false;
    }
    block.resize(static_cast<size_t>(length));
    if (!readAll(pipe, block.data(), block.size())) {
        report(std::string(step) + " failed " + std::to_string(GetLastError()));
        return false;
    }
    return true;
}

std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

void runStep(HANDLE& pipe, const std::wstring& step) {
    std::wstring name = step.substr(0, step.find(L':'));
    std::wstring value = step.find(L':') == std::wstring::npos ? L"" : step.substr(step.find(L':') + 1);
    std::vector<unsigned char> block;
    if (name == L"send") {
        size_t n = wcstoul(value.c_str(), nullptr, 10);
        std::vector<unsigned char> bytes = pattern(n);
        int length = static_cast<int>(n);
        bool ok = writeAll(pipe, &length, sizeof length) && writeAll(pipe, bytes.data(), n);
        report(ok ? "sent " + std::to_string(n) : "send failed " + std::to_string(GetLastError()));
    } else if (name == L"expect") {
        size_t n = wcstoul(value.c_str(), nullptr, 10);
        if (!readBlock(pipe, block, "expect")) return;
        if (block == pattern(n)) {
            report("expect " + std::to_string(n) + " ok");
            return;
        }
        size_t first = 0;
        while (first < block.size() && first < n && block[first] == patternByte(first, n)) ++first;
        report("expect " + std::to_string(n) + " bad: got " + std::to_string(block.size()) + " bytes, first difference at " +
               std::to_string(first));
    } else if (name == L"read") {
        if (!readBlock(pipe, block, "read")) return;
        report("read " + std::to_string(block.size()) + " " + hex(block.data(), block.size() < 64 ? block.size() : 64));
    } else if (name == L"raw") {
        for (size_t i = 0; i + 1 < value.size(); i += 2)
            block.push_back(static_cast<unsigned char>(wcstoul(value.substr(i, 2).c_str(), nullptr, 16)));
        report(writeAll(pipe, block.data(), block.size()) ? "raw " + std::to_string(block.size()) : "raw failed");
    } else if (name == L"eof") {
        char byte;
        while (readAll(pipe, &byte, 1)) {
        }
        report("eof " + std::to_string(GetLastError()));
    } else if (name == L"accept") {
        bool ok = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        report(ok ? "accepted" : "accept failed " + std::to_string(GetLastError()));
    } else if (name == L"disconnect") {
        DisconnectNamedPipe(pipe);
        report("disconnected");
    } else if (name == L"close") {
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        report("closed");
    } else if (name == L"sleep") {
        Sleep(wcstoul(value.c_str(), nullptr, 10));
    } else {
        report("unknown step");
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    if (__argc < 4) return 2;
    reportPath = __wargv[1];
    std::wstring role = __wargv[2];
    const wchar_t* path = __wargv[3];
    HANDLE pipe = INVALID_HANDLE_VALUE;
    if (role == L"listen") {
        pipe = CreateNamedPipeW(path, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            report("listen failed " + std::to_string(GetLastError()));
            return 1;
        }
        report("listening");
    } else {
        for (int tries = 0; tries < 600 && pipe == INVALID_HANDLE_VALUE; ++tries) {
            WaitNamedPipeW(path, 100);
            pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) Sleep(100);
        }
        if (pipe == INVALID_HANDLE_VALUE) {
            report("connect failed " + std::to_string(GetLastError()));
            return 1;
        }
        report("connected");
    }
    for (int i = 4; i < __argc; ++i) runStep(pipe, __wargv[i]);
    report("done");
    return 0;
}
