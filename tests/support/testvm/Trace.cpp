/*
 * Builds an event as JSON text and appends it to the trace file as one line. The constructor
 * leaves the object open, so addRaw can start each member with a comma; the typed add overloads
 * end up there. write supplies the closing brace.
 */
#include "Trace.h"

#include <windows.h>

#include <mutex>

namespace testvm {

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
    // A result of MAX_PATH or more is the size needed, and the buffer then holds no usable path.
    if (n == 0 || n >= MAX_PATH) return;
    // One writer at a time: the script's threads trace too.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // Append access puts each write at the end of the file; the sharing flags let others read or
    // delete it meanwhile.
    HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    // The brace goes on a copy, so text_ stays open.
    std::string line = text_ + "}\n";
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(out);
}

void writeOutput(const std::string& line) {
    std::string bytes = line + "\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    // Without a usable output handle the line is still traced.
    if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    TraceEvent("out").add("text", line).write();
}

}  // namespace testvm
