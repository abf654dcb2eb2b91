/*
 * Applies configuration values to the launcher's state and to the environment of its own process.
 * The steps return nothing: where a system call fails, the run goes on. Two of them edit PATH, and
 * their order matters: reducePath drops entries outside the Windows directory, so it would also
 * drop the directories setNativeLibraryPath puts in front if it ran second.
 */
#include "startup/ProcessEnvironment.h"
#include "AppendedFormat.h"

#include <cstdlib>

#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/Environment.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "runtime/VariableExpansion.h"

namespace {

// The PATH value the native library step builds is bounded like a 48,000-unit buffer.
constexpr size_t pathValueUnits = 48000;

}  // namespace

void setProductKind() {
    // Only the first character counts. An empty value gives kind 0, and any kind but 'e' gets the
    // second word.
    std::string kind = configCopy(Key::productKind, 2);
    launcher.launcherKind = kind.empty() ? 0 : kind[0];
    launcher.productWord = launcher.launcherKind == 'e' ? L"mokru" : L"ferrovane";
}

void reducePath() {
    if (configInt(Key::reducePath) == 0) return;
    std::wstring path = environmentValue(L"PATH");
    if (path.empty()) return;
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more means there is no usable path in it.
    if (length == 0 || length >= MAX_PATH) return;
    logInfo(L"reducing PATH %d %d %s", length, static_cast<int>(path.size() + 1), path.c_str());
    std::wstring reduced;
    for (const std::wstring& entry : splitList(path)) {
        // A prefix test that ignores case: with C:\Windows, length is 10, so c:\windows\system32
        // stays and C:\Tools goes.
        if (entry.size() >= length && _wcsnicmp(entry.c_str(), windows, length) == 0) {
            if (!reduced.empty()) reduced += L';';
            reduced += entry;
        }
    }
    logInfo(L"reduced PATH %d to %s", static_cast<int>(reduced.size()), reduced.c_str());
    // If no entry qualified, PATH keeps its old value instead of becoming empty.
    if (!reduced.empty() && !SetEnvironmentVariableW(L"PATH", reduced.c_str())) logInfo(L"ERROR setting path");
}

void removeJavaOptionVariables() {
    if (configInt(Key::removeJavaOptionVariables) == 0) return;
    logInfo(L"ignoring java options environment variables");
    for (const char* name : {"_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"}) {
        SetEnvironmentVariableA(name, nullptr);
        // The C runtime keeps its own copy of the environment, which the call above does not
        // change; "NAME=" with nothing behind it removes the variable there.
        _putenv((std::string(name) + "=").c_str());
    }
}

void setWorkingDirectory() {
    if (launcher.languageRestart) return;
    std::wstring dir = configWide(Key::workingDirectory, AppendedFormat::valueBufferUnits);
    if (dir.empty()) {
        logInfo(L"working directory unchanged");
        return;
    }
    expandLauncherVariables(dir, true);
    dir = fullPathWide(dir, true, true);
    SetCurrentDirectoryW(dir.c_str());
    logInfo(L"change working directory to %s", dir.c_str());
}

void setNativeLibraryPath() {
    std::string dirs = configCopy(Key::nativeLibraryDirectories, AppendedFormat::valueBufferUnits);
    logInfo(L"native lib dir is %S", dirs.c_str());
    expandLauncherVariablesNarrow(dirs);
    std::string value = resolvePathList(dirs, [](const std::string& entry) {
        if (!entry.empty()) addDllDirectory(entry);
    });
    if (!value.empty() && value.back() != ';') value += ';';
    // PATH stays wide: entries outside the ANSI code page must reach the VM unchanged.
    std::wstring path = narrowToWide(value);
    std::wstring current = environmentValue(L"PATH");
    // The old PATH is added only if the sum stays below 48,000 units: 100 new units and 47,899 old
    // ones fit, one more and the native directories stand alone.
    if (!current.empty() && path.size() + current.size() < pathValueUnits) path += current;
    if (SetEnvironmentVariableW(L"PATH", path.c_str()))
        logInfo(L"Setting PATH (native libs) %s", path.c_str());
    else
        logInfo(L"Setting PATH (native libs) %s failed with error %d", path.c_str(), GetLastError());
    _wputenv((L"PATH=" + path).c_str());
}
