/*
 * Lets the user point to a java.exe when a runtime is needed, or choose the download or cancel.
 * showLocateDialog runs a modal dialog whose result is the id of the control that ended it. Its
 * Locate button calls locateRuntime, which loads the chosen runtime and records it for later
 * registry searches. While the dialog is up, launcher.errorParentWindow points to it; the old
 * value is put back afterwards.
 */
#include "runtime/LocateDialog.h"

#include <commdlg.h>

#include <string>

#include "resource.h"
#include "ConfigKeys.h"
#include "base/ConfigStore.h"
#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/LauncherState.h"
#include "base/ProcessorWidth.h"
#include "base/SystemLibrary.h"
#include "runtime/InstalledRuntimes.h"
#include "runtime/VmSearch.h"

namespace {

constexpr size_t fileBufferSize = 6000;

// The explanation, with the version bounds the chosen runtime must meet.
std::wstring explanation(bool downloadOffered) {
    // With both bounds the text ends in one bracket, the two parts split by a comma. A maximum
    // alone opens the bracket itself, and without bounds there is no bracket.
    std::wstring text =
        formattedMessage(downloadOffered ? Msg::locateExplanationDownload : Msg::locateExplanationNoDownload, processorWidthNarrow);
    std::wstring minimum = configWide(Key::minJavaVersion), maximum = configWide(Key::maxJavaVersion);
    if (!minimum.empty()) text += L" (" + messageText(Msg::minimumVersionLabel) + L" " + minimum;
    if (!maximum.empty())
        text += (minimum.empty() ? L" (" : L", ") + messageText(Msg::maximumVersionLabel) + L" " + maximum;
    if (!minimum.empty() || !maximum.empty()) text += L")";
    return text;
}

// A length of -1 makes the counted size include the NUL, which the final resize cuts off. If the
// conversion fails, the buffer still holds at least one NUL and the result is empty.
std::string toAnsi(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? size : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(narrow.find('\0'));
    return narrow;
}

// lParam of WM_INITDIALOG carries downloadOffered, passed on by DialogBoxParamW.
INT_PTR CALLBACK locateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        bool downloadOffered = lParam != 0;
        centerWindow(dialog);
        launcher.errorParentWindow = dialog;
        SetWindowTextW(dialog, messageText(Msg::installerTitle).c_str());
        SetDlgItemTextW(dialog, IDC_LOCATE_DOWNLOAD, messageText(Msg::downloadButton).c_str());
        SetDlgItemTextW(dialog, IDC_LOCATE_BROWSE, messageText(Msg::locateButton).c_str());
        SetDlgItemTextW(dialog, IDCANCEL, messageText(Msg::cancelButton).c_str());
        SetDlgItemTextW(dialog, IDC_LOCATE_TEXT, explanation(downloadOffered).c_str());
        if (!downloadOffered) {
            HWND download = GetDlgItem(dialog, IDC_LOCATE_DOWNLOAD);
            ShowWindow(download, SW_HIDE);
            // Hidden is not enough: Enter would still press the default button.
            EnableWindow(download, FALSE);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_LOCATE_BROWSE) {
            // A cancelled choice or a runtime that did not load keeps the dialog open for another
            // try.
            if (locateRuntime(dialog)) EndDialog(dialog, IDC_LOCATE_BROWSE);
        } else {
            // Any other command closes the dialog with its own id as the result, which covers
            // Download and Cancel.
            EndDialog(dialog, LOWORD(wParam));
        }
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

INT_PTR showLocateDialog(HWND owner, bool downloadOffered) {
    // Boxes shown while the dialog is up belong to it: one owned by the
    // progress dialog would enable that behind this modal one.
    HWND previousParent = launcher.errorParentWindow;
    INT_PTR result = DialogBoxParamW(launcher.instanceHandle, MAKEINTRESOURCEW(IDD_LOCATE_RUNTIME), owner,
                                     locateDialogProc, downloadOffered ? 1 : 0);
    launcher.errorParentWindow = previousParent;
    return result;
}

// Looked up by name in the system library, so it must be tested before it is called.
const SystemFunction<BOOL(WINAPI*)(OPENFILENAMEA*)> getOpenFileName{L"Comdlg32.dll", "GetOpenFileNameA"};

// The steps run in this order so that a runtime is recorded only after it has loaded.
bool locateRuntime(HWND dialog) {
    if (!getOpenFileName) return false;
    // The zeroed buffer also tells the chooser that there is no initial file name.
    std::string file(fileBufferSize, '\0');
    std::string title = toAnsi(messageText(Msg::locateDialogTitle));
    // Pairs of label and pattern, ended by an empty string; the literal's own NUL supplies that
    // last terminator.
    static const char filter[] = "Java EXE\0java.exe\0";
    OPENFILENAMEA chooser{};
    chooser.lStructSize = sizeof chooser;
    chooser.hwndOwner = dialog;
    chooser.lpstrFilter = filter;
    chooser.lpstrFile = &file[0];
    chooser.nMaxFile = static_cast<DWORD>(file.size());
    chooser.lpstrTitle = title.c_str();
    chooser.Flags = OFN_FILEMUSTEXIST;
    if (!getOpenFileName(&chooser)) return false;
    // Cuts the buffer to the path, so that the recorded name does not carry the unused NULs.
    file.resize(file.find('\0'));
    if (LoadDLL(true, file.c_str(), true) != RuntimeLoad::loaded) return false;
    recordLocatedJvm(file);
    return true;
}
