#include "Trace.h"

#include <windows.h>

#include <cstdio>

namespace testvm {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string utf8(const std::u16string& text) { return utf8(std::wstring(text.begin(), text.end())); }

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

TraceEvent::TraceEvent(const char* name) : text_("{\"event\":" + jsonString(name)) {}

TraceEvent& TraceEvent::addRaw(const char* key, const std::string& json) {
    text_ += "," + jsonString(key) + ":" + json;
    return *this;
}

TraceEvent& TraceEvent::add(const char* key, const std::string& value) { return addRaw(key, jsonString(value)); }
TraceEvent& TraceEvent::add(const char* key, long long value) { return addRaw(key, std::to_string(value)); }
TraceEvent& TraceEvent::add(const char* key, bool value) { return addRaw(key, value ? "true" : "false"); }

TraceEvent& TraceEvent::add(const char* key, const std::vector<std::string>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + jsonString(values[i]);
    return addRaw(key, list + "]");
}

void TraceEvent::write() {
    wchar_t file[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"FVN_TESTVM_TRACE", file, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    std::string line = text_ + "}\n";
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(out);
}

void writeOutput(const std::string& line) {
    std::string bytes = line + "\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    TraceEvent("out").add("text", line).write();
}

}  // namespace testvm
