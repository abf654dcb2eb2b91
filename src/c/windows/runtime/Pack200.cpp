#include "runtime/Pack200.h"

#include <windows.h>

#include "ConfigKeys.h"
#include "base/Dialogs.h"
#include "base/DiagnosticLog.h"
#include "startup/InstallationDriver.h"
#include "base/Paths.h"
#include "base/WinHandles.h"

namespace {

constexpr size_t packSuffixLength = 5;  // ".pack"

// Set once the first jar of the current directory expansion is unpacked.
bool expansionStarted = false;

void expandSubDirectory(const std::string& home, const char* sub) {
    std::string directory = home + "\\" + sub;
    WIN32_FIND_DATAA entry;
    FindHandle find(FindFirstFileA((directory + "\\*.jar.pack").c_str(), &entry));
    if (!find) return;
    do {
        std::string packed = directory + "\\" + entry.cFileName;
        std::string target = packed.substr(0, packed.size() - packSuffixLength);
        logInfo(L"checking %S", target.c_str());
        if (fileExists(target)) continue;
        if (!expansionStarted) {
            logInfo(L"Unpacking JRE");
            writeStdout("Preparing JRE ...\n");
            expansionStarted = true;
        }
        unpackFile(home, packed);
    } while (FindNextFileA(find.get(), &entry));
}

}  // namespace

void expandRuntimeDirectory(const std::string& home) {
    expansionStarted = false;
    expandSubDirectory(home, "lib");
    expandSubDirectory(home, "lib\\ext");
    if (expansionStarted) logInfo(L"Unpacking JRE done");
}

int unpackFile(const std::string& home, const std::string& packedPath) {
    if (!fileExists(packedPath)) {
        logInfo(L"pack path doesn't exists");
        return 1;
    }
    std::string target = packedPath.substr(0, packedPath.size() - packSuffixLength);
    std::string program = home + "\\bin\\unpack200.exe";
    std::string arguments = "-r \"" + packedPath + "\" \"" + target + "\"";
    logInfo(L"%S", program.c_str());
    logInfo(L"%S", arguments.c_str());
    // The program's own name goes first, as every Windows program parses its command line.
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &started)) {
        logError(L"could not create unpack process");
        fatalMessageArg(Msg::internalError, L"20");
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    logInfo(L"waiting for unpack200 to finish");
    WaitForSingleObject(process.get(), INFINITE);
    logInfo(L"unpack done");
    if (!DeleteFileA(packedPath.c_str())) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) logError(L"could not delete packed file (error %d)", error);
    }
    return 0;
}
