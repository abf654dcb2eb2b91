/*
 * Keeps the chosen Java runtime's home, version and VM entry point in one process-wide record,
 * written by the setters and read back through the getters.
 */
#include "JavaVMLauncher.h"

#include <cstring>

namespace {

struct VmState {
    std::string home;
    std::string version;
    FARPROC createJavaVm = nullptr;
};

VmState vm;

bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && _stricmp(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

void setJvmHome(const std::string& javaExecutable, const std::string& version) {
    // Cuts the file name but keeps the backslash: "C:\jre\bin\java.exe" loses 8 characters and
    // becomes "C:\jre\bin\..". A path shorter than the cut leaves just "..".
    size_t cut = endsWithIgnoringCase(javaExecutable, "javaw.exe") ? 9 : 8;
    vm.home = javaExecutable.substr(0, javaExecutable.size() >= cut ? javaExecutable.size() - cut : 0) + "..";
    vm.version = version;
}

const std::string& getJvmHome() { return vm.home; }
const std::string& getJvmVersion() { return vm.version; }
void setCreateJavaVmEntry(FARPROC entry) { vm.createJavaVm = entry; }
FARPROC getCreateJavaVmEntry() { return vm.createJavaVm; }
