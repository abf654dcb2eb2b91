// Natives of Misc: other processes and their windows, the machine's memory,
// disk and environment figures, moves at the next reboot, the reboot itself.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/NativeSupport.h"

namespace {

constexpr int textUnits = 4096;
constexpr DWORD processIdSlots = 8196;

// Enables or disables one privilege of this process's token; true only when
// the system reports no error afterwards (ERROR_NOT_ALL_ASSIGNED for a
// privilege the account does not hold gives false).
bool setPrivilege(const wchar_t* name, bool on) {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
    privileges.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    // The call returns nonzero even when the privilege was not assigned, so only the last error
    // tells. No other call may come between these two lines, since it could overwrite that error.
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    return GetLastError() == ERROR_SUCCESS;
}

// Enumeration callback of topLevelWindows: the LPARAM carries the address of its vector. Returning
// TRUE keeps the enumeration going; FALSE would end it at this window.
BOOL CALLBACK collectWindow(HWND window, LPARAM windows) {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
    return TRUE;
}

// The top-level windows in enumeration order.
std::vector<HWND> topLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

DWORD windowProcess(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// A window without a title, or one that is gone, gives an empty string: GetWindowTextW returns 0
// for both, and callers use that to skip the window.
std::wstring windowText(HWND window) {
    std::vector<wchar_t> buffer(textUnits);
    int length = GetWindowTextW(window, buffer.data(), textUnits);
    return std::wstring(buffer.data(), length > 0 ? length : 0);
}

// Outcome of the polite close: WM_CLOSE to every visible window of the
// listed processes, then one wait for all of them.
jint closeProcessesPolitely(const jint* ids, jsize count, DWORD timeout) {
    jint outcome = 1;
    // One flag for each list position. With ids {40, 50} and visible windows only for 40, the
    // flags end as {true, false} and the outcome is 0, although 40 has already been sent its
    // WM_CLOSE.
    std::vector<bool> found(count, false);
    for (HWND window : topLevelWindows()) {
        if (!IsWindowVisible(window)) continue;
        DWORD pid = windowProcess(window);
        for (jsize i = 0; i < count; ++i) {
            if (static_cast<DWORD>(ids[i]) != pid) continue;
            found[i] = true;
            // PostMessageW queues the message and returns at once, so a program that asks its user
            // about unsaved work cannot hold up this loop. A process with several visible windows
            // gets one message for each.
            if (!PostMessageW(window, WM_CLOSE, 0, 0)) outcome = 0;
        }
    }
    for (bool f : found)
        if (!f) outcome = 0;
    if (outcome != 1) return outcome;
    std::vector<Handle> processes;
    std::vector<HANDLE> waitHandles;
    for (jsize i = 0; i < count; ++i) {
        processes.emplace_back(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(ids[i])));
        if (!processes.back()) return 2;
        waitHandles.push_back(processes.back().get());
    }
    // No handles, or more than MAXIMUM_WAIT_OBJECTS, make the wait fail: 2.
    DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(waitHandles.size()), waitHandles.data(), TRUE, timeout);
    // The wait is for all processes together: 1 means that every one ended in time, 3 that at
    // least one still ran at the timeout, 2 that the wait itself failed.
    if (waited == WAIT_TIMEOUT) return 3;
    return waited == WAIT_OBJECT_0 ? 1 : 2;
}

// Goes on after a failure so that one protected process does not spare the rest; 0 then reports
// that at least one could not be opened or terminated. TerminateProcess only starts the ending, so
// a 1 does not mean that the processes are already gone. An empty list gives 1.
jint terminateForcibly(const jint* ids, jsize count) {
    jint outcome = 1;
    for (jsize i = 0; i < count; ++i) {
        Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(ids[i])));
        if (!process || !TerminateProcess(process.get(), 0)) outcome = 0;
    }
    return outcome;
}

// "pid path" for every process that psapi can name.
const SystemFunction<BOOL(WINAPI*)(DWORD*, DWORD, DWORD*)> enumProcesses{L"psapi.dll", "EnumProcesses"};
const SystemFunction<DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD)> moduleFileName{L"psapi.dll",
                                                                                  "GetModuleFileNameExW"};
const SystemFunction<BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD)> imageName{L"kernel32.dll",
                                                                           "QueryFullProcessImageNameW"};

// Reads the ids first, then builds each entry in one reused buffer: the pid and a blank at the
// front, the path written directly behind. Processes that cannot be opened or named are left out,
// and an empty result makes getRunningModules0 try modulesFromToolHelp.
std::vector<std::wstring> modulesFromProcessStatus() {
    std::vector<std::wstring> entries;
    if (!enumProcesses || (!moduleFileName && !imageName)) return entries;
    std::vector<DWORD> ids(processIdSlots);
    DWORD bytes = 0;
    if (!enumProcesses(ids.data(), processIdSlots * sizeof(DWORD), &bytes)) return entries;
    // GetModuleFileNameExW reads the other process's memory and needs PROCESS_VM_READ; the image
    // name query does not. Asking for less lets more processes be opened.
    DWORD readAccess = imageName ? PROCESS_QUERY_INFORMATION : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    std::vector<wchar_t> entry(textUnits);
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (ids[i] == 0) continue;
        Handle process(OpenProcess(readAccess, FALSE, ids[i]));
        if (!process) continue;
        std::wstring id = formatText(L"%d ", static_cast<int>(ids[i]));
        std::copy(id.begin(), id.end(), entry.begin());
        int prefix = static_cast<int>(id.size());
        wchar_t* name = entry.data() + prefix;
        DWORD room = static_cast<DWORD>(textUnits - prefix);
        // The image name query takes the available room in size and overwrites it with the length,
        // so room stays untouched for the second lookup below.
        DWORD size = room;
        bool named = imageName ? imageName(process.get(), 0, name, &size) != FALSE
                               : moduleFileName(process.get(), nullptr, name, room) != 0;
        if (!named) continue;
        // Copied out now because the lookup below writes into the same buffer; if that lookup
        // fails, text still holds the first name.
        std::wstring text(entry.data());
        // The image name of a process started from a ".tmp" file: its main
        // module tells the name it runs under now.
        if (imageName && moduleFileName && text.size() > 4 && text.compare(text.size() - 4, 4, L".tmp") == 0) {
            Handle reopened(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
            if (reopened && moduleFileName(reopened.get(), nullptr, name, room) != 0) text = entry.data();
        }
        entries.push_back(text);
    }
    return entries;
}

const SystemFunction<HANDLE(WINAPI*)(DWORD, DWORD)> snapshot{L"kernel32.dll", "CreateToolhelp32Snapshot"};
const SystemFunction<BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*)> processFirst{L"kernel32.dll", "Process32FirstW"};
const SystemFunction<BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*)> processNext{L"kernel32.dll", "Process32NextW"};
const SystemFunction<BOOL(WINAPI*)(HANDLE, MODULEENTRY32W*)> moduleFirst{L"kernel32.dll", "Module32FirstW"};

// "pid path" from the tool-help snapshots, for systems without psapi.
std::vector<std::wstring> modulesFromToolHelp() {
    std::vector<std::wstring> entries;
    if (!snapshot || !processFirst || !processNext) {
        const DWORD error = GetLastError();
        std::wstring line = formatText(
            L"could not load functions %p %p %p %p %p %d\n", reinterpret_cast<void*>(snapshot.get()),
            reinterpret_cast<void*>(processFirst.get()), reinterpret_cast<void*>(processNext.get()),
            reinterpret_cast<void*>(moduleFirst.get()), static_cast<void*>(systemLibrary(L"kernel32.dll")),
            static_cast<int>(error));
        writeStandard(STD_OUTPUT_HANDLE, line);
        return entries;
    }
    Handle processes(snapshot(TH32CS_SNAPALL, GetCurrentProcessId()));
    if (!processes) return entries;
    PROCESSENTRY32W process{};
    // Tool help checks dwSize and fails the first call when it is not set; the same holds for the
    // module entry below.
    process.dwSize = sizeof process;
    for (BOOL more = processFirst(processes.get(), &process); more; more = processNext(processes.get(), &process)) {
        if (process.th32ProcessID == 0 || !moduleFirst) continue;
        Handle modules(snapshot(TH32CS_SNAPMODULE, process.th32ProcessID));
        if (!modules) continue;
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        // The first module in a process's snapshot is its executable, so one call gives the path
        // and no walk through the modules is needed.
        if (moduleFirst(modules.get(), &module))
            entries.push_back(formatText(L"%u ", static_cast<unsigned>(process.th32ProcessID)) + module.szExePath);
    }
    return entries;
}

}  // namespace

PLATFORM_NATIVE(void, Misc, reboot0)(JNIEnv*, jclass) {
    nativeBoundary([&] {
        // ExitWindowsEx refuses a restart unless the shutdown privilege is enabled in the token,
        // so a failed setPrivilege ends the attempt. Without a force flag, running programs may
        // still object.
        if (setPrivilege(SE_SHUTDOWN_NAME, true)) ExitWindowsEx(EWX_REBOOT, 0);
    });
}

// Windows XP SP1 and later.
const SystemFunction<DWORD(WINAPI*)(HANDLE)> processId{L"kernel32.dll", "GetProcessId"};

PLATFORM_NATIVE(jint, Misc, getPidFromHandle0)(JNIEnv*, jclass, jlong handle) {
    return nativeBoundary<jint>(0, [&]() -> jint {
        return processId ? static_cast<jint>(processId(handleFromJava<HANDLE>(handle))) : 0;
    });
}

PLATFORM_NATIVE(void, Misc, setForegroundWindow0)(JNIEnv*, jclass, jlong handle) {
    nativeBoundary([&] {
        HWND window = handleFromJava<HWND>(handle);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        // SetForegroundWindow does not restore a minimized window, which would be activated but
        // remain an icon.
        if (GetWindowPlacement(window, &placement) && placement.showCmd == SW_SHOWMINIMIZED)
            ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    });
}

PLATFORM_NATIVE(void, Misc, toFront0)(JNIEnv*, jclass) {
    nativeBoundary([&] {
        DWORD self = GetCurrentProcessId();
        for (HWND window : topLevelWindows()) {
            if (!IsWindowVisible(window) || windowProcess(window) != self) continue;
            SetForegroundWindow(window);
            // Puts a dialog owned by the window in front of it. GetLastActivePopup returns the
            // window itself when it has no popup, which makes the second call a mere repeat.
            SetForegroundWindow(GetLastActivePopup(window));
        }
    });
}

PLATFORM_NATIVE(jstring, Misc, getWindowTitle0)(JNIEnv* env, jclass, jint pid) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        // The first visible titled window's title, else the last hidden one's.
        std::wstring title;
        for (HWND window : topLevelWindows()) {
            if (windowProcess(window) != static_cast<DWORD>(pid)) continue;
            std::wstring text = windowText(window);
            if (text.empty()) continue;
            // Each hidden window overwrites the title of the one before, and the first visible one
            // ends the search. Hidden "A", hidden "B", visible "C" gives "C"; without "C" it gives
            // "B". No match gives an empty string, not null.
            title = text;
            if (IsWindowVisible(window)) break;
        }
        return newJavaString(env, title).release();
    });
}

PLATFORM_NATIVE(jobjectArray, Misc, getTopLevelWindows0)(JNIEnv* env, jclass, jclass infoClass, jint pid) {
    return nativeBoundary<jobjectArray>(nullptr, [&]() -> jobjectArray {
        std::vector<HWND> windows;
        for (HWND window : topLevelWindows())
            if (windowProcess(window) == static_cast<DWORD>(pid) && !GetWindow(window, GW_OWNER) && IsWindowVisible(window))
                windows.push_back(window);
        if (windows.empty() || !infoClass) return nullptr;
        // The constructor takes handle, style, class name and title in this order; the argument
        // list of NewObject below must match, since JNI does not check it.
        jmethodID constructor = env->GetMethodID(infoClass, "<init>", "(JILjava/lang/String;Ljava/lang/String;)V");
        if (!constructor) {
            // A failed GetMethodID leaves an error such as NoSuchMethodError pending. Clearing it
            // makes the Java caller see null instead of an exception; the early returns in the
            // loop below leave theirs pending.
            env->ExceptionClear();
            writeStandard(STD_ERROR_HANDLE, L"window info constructor not found");
            return nullptr;
        }
        LocalRef<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(windows.size()), infoClass, nullptr));
        if (!array) {
            env->ExceptionClear();
            writeStandard(STD_ERROR_HANDLE, L"could not create window info array");
            return nullptr;
        }
        // Skipped windows leave null slots at the end.
        jsize next = 0;
        std::vector<wchar_t> className(textUnits);
        for (HWND window : windows) {
            LONG style = GetWindowLongW(window, GWL_STYLE);
            int classLength = GetClassNameW(window, className.data(), textUnits);
            std::wstring title = windowText(window);
            // 0 is what both window queries return on failure, for instance when a window closed
            // after the listing. With three windows and an untitled second one, slots 0 and 1 are
            // filled and slot 2 stays null.
            if (title.empty() || classLength == 0 || style == 0) continue;
            LocalRef<jstring> classText = newJavaString(env, std::wstring(className.data(), classLength));
            if (!classText) return nullptr;
            LocalRef<jstring> titleText = newJavaString(env, title);
            if (!titleText) return nullptr;
            LocalRef<jobject> info(env, env->NewObject(infoClass, constructor, handleToJava(window), static_cast<jint>(style),
                                                       classText.get(), titleText.get()));
            if (!info) return nullptr;
            env->SetObjectArrayElement(array.get(), next++, info.get());
            if (env->ExceptionCheck()) return nullptr;
        }
        return array.release();
    });
}

PLATFORM_NATIVE(void, Misc, broadcastSettingChange0)(JNIEnv*, jclass) {
    nativeBoundary([&] {
        DWORD_PTR result = 0;
        // The text "Environment" tells listeners such as Explorer to reread the environment
        // variables. The 5000 ms apply to each top-level window, and hung ones are given up early,
        // so one stuck program cannot block the broadcast for good.
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                            SMTO_ABORTIFHUNG, 5000, &result);
    });
}

// Windows 2000 and later; GlobalMemoryStatus stops at 4 GB.
const SystemFunction<BOOL(WINAPI*)(MEMORYSTATUSEX*)> memoryStatusEx{L"kernel32.dll", "GlobalMemoryStatusEx"};

PLATFORM_NATIVE(jlong, Misc, getPhysicalMemory0)(JNIEnv*, jclass) {
    return nativeBoundary<jlong>(0, [&]() -> jlong {
        if (memoryStatusEx) {
            MEMORYSTATUSEX status{};
            status.dwLength = sizeof status;
            if (memoryStatusEx(&status)) return static_cast<jlong>(status.ullTotalPhys);
            writeStandard(STD_OUTPUT_HANDLE, formatText(L"error %d\n", static_cast<int>(GetLastError())));
        }
        MEMORYSTATUS status{};
        status.dwLength = sizeof status;
        GlobalMemoryStatus(&status);
        return static_cast<jlong>(static_cast<DWORD>(status.dwTotalPhys));
    });
}

PLATFORM_NATIVE(jlong, Misc, getFreeDiskSpace0)(JNIEnv* env, jclass, jstring path) {
    return nativeBoundary<jlong>(-1, [&]() -> jlong {
        std::unique_ptr<wchar_t[]> directory;
        // The system would answer for the current drive.
        if (!path || !wideArgument(env, path, directory)) return -1;
        ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
        if (!GetDiskFreeSpaceExW(directory.get(), &freeToCaller, &total, &totalFree)) return -1;
        return static_cast<jlong>(freeToCaller.QuadPart);
    });
}

const SystemFunction<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD)> moveFileEx{L"kernel32.dll", "MoveFileExW"};

PLATFORM_NATIVE(jboolean, Misc, moveWithDelayUntilReboot0)(JNIEnv* env, jclass, jstring source, jstring target) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&]() -> jboolean {
        if (!source) return JNI_FALSE;
        if (!moveFileEx) return JNI_FALSE;
        std::unique_ptr<wchar_t[]> from, to;
        if (!wideArgument(env, source, from) || !wideArgument(env, target, to)) return JNI_FALSE;
        // A null target registers a deletion.
        return moveFileEx(from.get(), to.get(), MOVEFILE_DELAY_UNTIL_REBOOT) ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jint, Misc, terminateProcesses0)(JNIEnv* env, jclass, jintArray pids, jboolean force, jint timeout) {
    return nativeBoundary<jint>(0, [&]() -> jint {
        if (!pids) return 0;
        jsize count = env->GetArrayLength(pids);
        jint* ids = env->GetIntArrayElements(pids, nullptr);
        if (!ids) return 0;
        // A timeout of -1 becomes 0xFFFFFFFF, which is INFINITE. Forced termination ignores the
        // timeout.
        jint outcome = force ? terminateForcibly(ids, count) : closeProcessesPolitely(ids, count, static_cast<DWORD>(timeout));
        // JNI_ABORT frees the elements without copying them back, as ids was only read.
        env->ReleaseIntArrayElements(pids, ids, JNI_ABORT);
        return outcome;
    });
}

PLATFORM_NATIVE(jobjectArray, Misc, getRunningModules0)(JNIEnv* env, jclass, jboolean withoutDebugPrivilege) {
    return nativeBoundary<jobjectArray>(nullptr, [&]() -> jobjectArray {
        // The debug privilege opens processes of other accounts. The result is ignored: an account
        // that does not hold it still gets a list, only a shorter one.
        setPrivilege(SE_DEBUG_NAME, !withoutDebugPrivilege);
        std::vector<std::wstring> entries = modulesFromProcessStatus();
        // The fallback runs whenever the first list is empty, not only when psapi is missing.
        if (entries.empty()) entries = modulesFromToolHelp();
        return entries.empty() ? nullptr : newJavaStringArray(env, entries);
    });
}

PLATFORM_NATIVE(jobjectArray, Misc, getEnvVarPairs0)(JNIEnv* env, jclass) {
    return nativeBoundary<jobjectArray>(nullptr, [&]() -> jobjectArray {
        std::vector<std::wstring> entries;
        if (wchar_t* block = GetEnvironmentStringsW()) {
            // The block holds null-terminated entries one after another and ends with an empty
            // one. For "A=1" and "B=2" entry moves 4 units each time, then stands on the final
            // null. Entries are copied, so the block can be freed before any Java object is made.
            for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
            FreeEnvironmentStringsW(block);
        }
        return newJavaStringArray(env, entries);
    });
}
