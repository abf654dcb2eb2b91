/*
 * Turns the packed jars of a runtime home back into plain jars by running the home's own unpack200
 * once per file and waiting for it. expandRuntimeDirectory goes through lib and then lib\ext, and
 * stops as soon as the program cannot be started. A flag shared by both directories makes the
 * progress message appear once per expansion.
 */
#include "runtime/Pack200.h"

#include <windows.h>

#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/Console.h"
#include "base/Paths.h"
#include "base/WinHandles.h"

namespace {

constexpr size_t packSuffixLength = 5;  // ".pack"

// Set once the first jar of the current directory expansion is unpacked.
bool expansionStarted = false;

// No match counts as success, since there is nothing to unpack.
bool expandSubDirectory(const std::string& home, const char* sub) {
    std::string directory = home + "\\" + sub;
    WIN32_FIND_DATAA entry;
    FindHandle find(FindFirstFileA((directory + "\\*.jar.pack").c_str(), &entry));
    if (!find) return true;
    do {
        std::string packed = directory + "\\" + entry.cFileName;
        // Dropping the suffix gives the jar's name: rt.jar.pack becomes rt.jar.
        std::string target = packed.substr(0, packed.size() - packSuffixLength);
        logInfo(L"checking %S", target.c_str());
        // In this loop continue jumps to the FindNextFileA condition, so the search moves on and
        // the packed file stays in place.
        if (fileExists(target)) continue;
        if (!expansionStarted) {
            logInfo(L"Unpacking JRE");
            writeStdout("Preparing JRE ...\n");
            expansionStarted = true;
        }
        if (unpackFile(home, packed) == UnpackResult::cannotStart) return false;
    } while (FindNextFileA(find.get(), &entry));
    return true;
}

}  // namespace

bool expandRuntimeDirectory(const std::string& home) {
    // Reset for each call, so that expanding another home announces itself again.
    expansionStarted = false;
    if (!expandSubDirectory(home, "lib") || !expandSubDirectory(home, "lib\\ext")) return false;
    if (expansionStarted) logInfo(L"Unpacking JRE done");
    return true;
}

// The last five characters are cut off without a test, so packedPath must end in .pack.
UnpackResult unpackFile(const std::string& home, const std::string& packedPath) {
    if (!fileExists(packedPath)) {
        logInfo(L"pack path doesn't exists");
        return UnpackResult::noPackedFile;
    }
    std::string target = packedPath.substr(0, packedPath.size() - packSuffixLength);
    std::string program = home + "\\bin\\unpack200.exe";
    // With -r unpack200 removes the packed file itself after unpacking.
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
    // The program is also passed separately, so spaces in its path cannot be misread. The command
    // line must be a writable buffer.
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &started)) {
        logError(L"could not create unpack process");
        return UnpackResult::cannotStart;
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    logInfo(L"waiting for unpack200 to finish");
    WaitForSingleObject(process.get(), INFINITE);
    logInfo(L"unpack done");
    if (!DeleteFileA(packedPath.c_str())) {
        DWORD error = GetLastError();
        // A file that is already gone is the expected case after -r, so it is not logged as an
        // error.
        if (error != ERROR_FILE_NOT_FOUND) logError(L"could not delete packed file (error %d)", error);
    }
    return UnpackResult::unpacked;
}
