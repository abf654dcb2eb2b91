#include "base/Dialogs.h"
#include "AppendedFormat.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "resource.h"
#include "base/ConfigStore.h"
#include "ConfigKeys.h"
#include "base/DiagnosticLog.h"
#include "base/StartupMarkers.h"
#include "base/LauncherState.h"
#include "base/Paths.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"

namespace {

// How long a cancel waits for the driver to reach its next checkpoint.
constexpr DWORD cancelStopMilliseconds = 60000;

void (*beforeErrorHook)() = nullptr;

// Posted by the work thread when its work has returned.
constexpr UINT workDoneMessage = WM_APP + 1;

// Where the driver stands for a cancel: it runs, it was asked to stop, it
// stopped at a checkpoint, or it has begun the VM launch.
enum WorkState : LONG { workRunning, workCancelRequested, workStopped, workLaunched };
volatile LONG workState = workRunning;
Handle workStoppedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
// The thread of the dialog's work: a cancel also ends the wait when the work
// returned instead of stopping (a hosted download that had just finished).
Handle workThread;

struct DialogWorkStart {
    DialogWork work;
    HWND dialog;
};

DWORD WINAPI runDialogWork(void* param) {
    DialogWorkStart start = *static_cast<DialogWorkStart*>(param);
    delete static_cast<DialogWorkStart*>(param);
    DWORD result = start.work(start.dialog);
    PostMessageW(start.dialog, workDoneMessage, 0, 0);
    return result;
}

void startDialogWork(HWND dialog, DialogWork work) {
    auto* start = new DialogWorkStart{work, dialog};
    workThread.reset(CreateThread(nullptr, 0, runDialogWork, start, 0, nullptr));
    if (!workThread) delete start;
}

// Deletes the directory's files and removes its subdirectories, emptying
// them first while depth allows (1: files only, 2: one level down).
void emptyDirectoryLevels(const std::string& path, int depth) {
    if (path.empty() || path[0] == '.') return;
    logInfo(L"emptying %S", path.c_str());
    std::string pattern = path + (path.back() == '\\' ? "" : "\\") + "*.*";
    WIN32_FIND_DATAA entry;
    FindHandle find(FindFirstFileA(pattern.c_str(), &entry));
    if (!find) return;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        std::string full = path + (path.back() == '\\' ? "" : "\\") + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            logInfo(L"attempting to remove %S (%d)", full.c_str(), depth > 1 ? 1 : 0);
            if (depth > 1) emptyDirectoryLevels(full, depth - 1);
            RemoveDirectoryA(full.c_str());
        } else {
            logInfo(L"attempting to delete %S", full.c_str());
            DeleteFileA(full.c_str());
        }
    } while (FindNextFileA(find.get(), &entry));
}

// Removes the directory with everything below it (a shipped runtime is a few levels deep).
void removeDirectoryTree(const std::string& path) {
    emptyDirectoryLevels(path, 64);
    RemoveDirectoryA(path.c_str());
}

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto work = reinterpret_cast<DialogWork>(lParam);
        centerWindow(dialog);
        launcher.errorParentWindow = dialog;
        SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SetDlgItemTextW(dialog, IDC_PROGRESS_TEXT, messageText(Msg::progressExplanation).c_str());
        SetWindowTextW(dialog, messageText(Msg::installerTitle).c_str());
        SetDlgItemTextW(dialog, IDCANCEL, messageText(Msg::cancelButton).c_str());
        startDialogWork(dialog, work);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // Asked at the press, not once the modal loop has returned: the
            // driver must not begin the VM launch in between.
            InterlockedCompareExchange(&workState, workCancelRequested, workRunning);
            logInfo(L"Canceled installer");
            setInstallMarkers(false, true, true);
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case workDoneMessage:
        // The work is over (the Java program has ended, or the download it
        // hosted is done): the dialog's message loop must not keep the process.
        EndDialog(dialog, progressWorkDone);
        return TRUE;
    case WM_DESTROY:
        // A box owned by a destroyed window is never shown.
        if (launcher.errorParentWindow == dialog) launcher.errorParentWindow = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

std::wstring withArgument(std::wstring text, const wchar_t* argument) {
    if (argument) {
        size_t at = text.find(L"{0}");
        if (at != std::wstring::npos) text.replace(at, 3, argument);
    }
    return text;
}

}  // namespace

INT_PTR showProgressDialog(DialogWork work) {
    INT_PTR result = DialogBoxParamW(launcher.instanceHandle, MAKEINTRESOURCEW(IDD_PROGRESS), nullptr,
                                     progressDialogProc, reinterpret_cast<LPARAM>(work));
    if (result == -1) logError(L"progress dialog could not be made (%d)", GetLastError());
    return result;
}

bool workCancelled() { return workState == workCancelRequested; }

void workCheckpoint() {
    if (InterlockedCompareExchange(&workState, workStopped, workCancelRequested) != workCancelRequested) return;
    logInfo(L"work stopped after cancel");
    SetEvent(workStoppedEvent.get());
    // The entry removes the extraction directory and ends the process.
    for (;;) Sleep(INFINITE);
}

void workLaunchBegins() {
    if (InterlockedCompareExchange(&workState, workLaunched, workRunning) != workRunning) workCheckpoint();
}

void endCancelledWork() {
    if (InterlockedCompareExchange(&workState, workCancelRequested, workRunning) == workLaunched) {
        // The Java side already runs from the extraction directory and holds
        // its files; it removes the directory itself (deferred deletion mode).
        logInfo(L"cancel after the VM launch began");
        return;
    }
    // Stopping takes until the work's next checkpoint or its end; one that
    // never comes (a step that hangs) must not keep the process.
    HANDLE ends[] = {workStoppedEvent.get(), workThread.get()};
    if (workThread && WaitForMultipleObjects(2, ends, FALSE, cancelStopMilliseconds) == WAIT_TIMEOUT)
        logError(L"work did not stop after cancel");
    if (launcher.extractionDirectoryMade && !launcher.extractionDirectory.empty()) {
        SetCurrentDirectoryW(executableDirectoryWide().c_str());
        removeDirectoryTree(launcher.extractionDirectory);
        launcher.extractionDirectory.clear();
    }
}

void setBeforeErrorHook(void (*hook)()) { beforeErrorHook = hook; }

void showError(const std::wstring& message) {
    if (beforeErrorHook) beforeErrorHook();
    std::wstring text = message;
    keepLog();  // the text names it
    std::wstring log = logFileName();
    if (!log.empty()) {
        std::wstring longLog = longPathWide(log);
        text = formatText(L"%s\n\nLog: %s", message.c_str(), (longLog.empty() ? log : longLog).c_str());
    }
    if (launcher.guiErrors) {
        MessageBoxW(launcher.errorParentWindow, text.c_str(), messageOrConfig(Msg::errorCaption).c_str(), MB_ICONERROR | MB_OK);
        return;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR) {
        DWORD written = 0;
        WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        FlushFileBuffers(out);
        return;
    }
    bool clean = false;
    std::string narrow = toNarrow(text, &clean) + "\n";
    fputs(narrow.c_str(), stderr);
    fflush(stderr);
}

void showMessage(int key, const wchar_t* argument) { showError(withArgument(messageOrConfig(key), argument)); }

std::wstring narrowMessageArgument(const std::string& argument) {
    std::wstring wide = narrowToWide(argument);
    if (wide.size() > AppendedFormat::valueBufferUnits) wide.resize(AppendedFormat::valueBufferUnits);
    return wide;
}

void showMessageNarrowArg(int key, const char* argument) {
    showMessage(key, argument ? narrowMessageArgument(argument).c_str() : nullptr);
}

void fatalText(const std::wstring& text) {
    showError(text);
    exitProcess(1);
}

void fatalException(const std::exception& e) {
    logError(L"exception: %S", e.what());
    fatalText(dynamic_cast<const std::bad_alloc*>(&e) ? L"Internal Error: out of memory" : L"Internal Error: exception");
}

namespace {
[[noreturn]] void fatalTerminate() {
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception& e) {
            fatalException(e);
        } catch (...) {
        }
    }
    std::abort();
}
}  // namespace

void endUncaughtExceptionsFatally() { std::set_terminate(fatalTerminate); }

void fatalMessage(int key) { fatalText(messageText(key)); }

void exitProcess(UINT code) {
    if (!launcher.languageRestart && launcher.extractionDirectoryMade && !launcher.extractionDirectory.empty()) {
        emptyDirectory(launcher.extractionDirectory, true);
        // The driver works inside the directory; a current directory cannot be removed.
        SetCurrentDirectoryW(executableDirectoryWide().c_str());
        RemoveDirectoryA(launcher.extractionDirectory.c_str());
    }
    fflush(stdout);
    fflush(stderr);
    // No runtime exit processing: exit handlers (the log's deletion) must not run.
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
}

void emptyDirectory(const std::string& path, bool subDirectories) { emptyDirectoryLevels(path, subDirectories ? 2 : 1); }

void centerWindow(HWND window) {
    HWND reference = GetParent(window);
    if (!reference) reference = GetDesktopWindow();
    RECT r, w;
    GetWindowRect(reference, &r);
    GetWindowRect(window, &w);
    int x = r.left + ((r.right - r.left) - (w.right - w.left)) / 2;
    int y = r.top + ((r.bottom - r.top) - (w.bottom - w.top)) / 2;
    SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

void setProgressPosition(HWND window, int position) {
    if (window) SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void showErrorBox(HWND owner, int captionKey, int textKey) {
    MessageBoxW(owner, messageText(textKey).c_str(), messageText(captionKey).c_str(), MB_ICONERROR | MB_OK);
}
