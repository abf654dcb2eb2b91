#include "base/Dialogs.h"
#include "AppendedFormat.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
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

void (*beforeErrorHook)() = nullptr;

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
        Handle thread(CreateThread(nullptr, 0, work, dialog, 0, nullptr));
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            logInfo(L"Canceled installer");
            setInstallMarkers(false, true, true);
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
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
    return DialogBoxParamW(launcher.instanceHandle, MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, progressDialogProc,
                           reinterpret_cast<LPARAM>(work));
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

void showMessageNarrowArg(int key, const char* argument) {
    std::wstring wide = narrowToWide(argument ? argument : "");
    if (wide.size() > AppendedFormat::valueBufferUnits) wide.resize(AppendedFormat::valueBufferUnits);
    showMessage(key, argument ? wide.c_str() : nullptr);
}

void fatalText(const std::wstring& text) {
    showError(text);
    exitProcess(1);
}

void fatalMessage(int key) { fatalText(messageText(key)); }

void fatalMessageArg(int key, const wchar_t* argument) {
    showMessage(key, argument);
    exitProcess(1);
}

void fatalInternalError(const wchar_t* code) { fatalMessageArg(Msg::internalError, code); }

void fatalMessageNarrowArg(int key, const char* argument) {
    showMessageNarrowArg(key, argument);
    exitProcess(1);
}

void exitProcess(UINT code) {
    if (!launcher.languageRestart && !launcher.extractionDirectory.empty()) {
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

void emptyDirectory(const std::string& path, bool subDirectories) {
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
            logInfo(L"attempting to remove %S (%d)", full.c_str(), subDirectories ? 1 : 0);
            if (subDirectories) emptyDirectory(full, false);
            RemoveDirectoryA(full.c_str());
        } else {
            logInfo(L"attempting to delete %S", full.c_str());
            DeleteFileA(full.c_str());
        }
    } while (FindNextFileA(find.get(), &entry));
}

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
