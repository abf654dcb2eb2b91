// The record a test reads back: one JSON object per line, appended to the
// file named by FVN_TESTVM_TRACE (nothing is written when it is unset). Each
// line is written with one WriteFile, so a killed process leaves whole lines.
#pragma once

#include <string>
#include <vector>

#include "Text.h"

namespace testvm {

class TraceEvent {
public:
    explicit TraceEvent(const char* name);
    TraceEvent& add(const char* key, const std::string& utf8Value);
    TraceEvent& add(const char* key, const char* utf8Value) { return add(key, std::string(utf8Value)); }
    TraceEvent& add(const char* key, long long value);
    TraceEvent& add(const char* key, bool value);
    TraceEvent& add(const char* key, const std::vector<std::string>& utf8Values);
    // A value already in JSON form.
    TraceEvent& addRaw(const char* key, const std::string& json);
    void write();

private:
    std::string text_;
};

// Writes a line of standard output (UTF-8, one write) and traces it as "out".
void writeOutput(const std::string& utf8Line);

}  // namespace testvm
