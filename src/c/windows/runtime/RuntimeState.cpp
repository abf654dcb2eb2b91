/*
 * Keeps one process-wide record of the chosen runtime, with plain setters and getters around it
 * and no locking; the getters return references into that record, so a later set changes what they
 * show.
 */
#include "runtime/RuntimeState.h"

#include "base/TextFormat.h"

namespace {

struct RuntimeState {
    std::string home;
    std::string version;
    bool chosen = false;
    FARPROC createJavaVm = nullptr;
    std::wstring binDirectory;
};

RuntimeState runtime;

}  // namespace

void setJvmHome(const std::string& javaExecutable, const std::string& version) {
    // Only the name's length is cut, the backslash stays: C:\jre\bin\javaw.exe loses 9 characters
    // and gives C:\jre\bin\.. as home.
    size_t cut = endsWithIgnoringCase(javaExecutable, "javaw.exe") ? 9 : 8;
    runtime.home = javaExecutable.substr(0, javaExecutable.size() >= cut ? javaExecutable.size() - cut : 0) + "..";
    runtime.version = version;
    runtime.chosen = true;
}

bool runtimeChosen() { return runtime.chosen; }
const std::string& getJvmHome() { return runtime.home; }
const std::string& getJvmVersion() { return runtime.version; }
void setCreateJavaVmEntry(FARPROC entry) { runtime.createJavaVm = entry; }
FARPROC getCreateJavaVmEntry() { return runtime.createJavaVm; }
void setRuntimeBinDirectory(const std::wstring& directory) { runtime.binDirectory = directory; }
const std::wstring& runtimeBinDirectory() { return runtime.binDirectory; }
