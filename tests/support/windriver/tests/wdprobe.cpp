// wdprobe: a small GUI program for windriver's tests. The first argument picks
// what it does; the exit code tells the test what happened.
//   exit CODE                       exit at once with CODE
//   msgbox CAPTION TEXT STYLE [N]   N message boxes in a row (MB_* STYLE); exit: sum of results
//   progress                        modal dialog whose bar moves; exit 3 when done, else the command id
//   hide                            modeless dialog; Cancel hides it, then it closes; exit 4
//   hold DIR                        modeless dialog; writes DIR\shown, closes when DIR\stop exists
//   form                            dialog "Form" with a name field and a check box; OK prints
//                                   "NAME checked=N" and exits 5, closing it prints "closed
//                                   checked=N" and exits 6
//   sleep [MS]                      no window; exit 0 after MS (default: never)
//   spawn ARGS...                   run wdprobe ARGS, print "spawned PID"; exit with its code
//   alive PID                       exit 1 if process PID runs, else 0
//   echo                            own command line to stdout, a line to stderr
//   cwd                             working directory to stdout
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "wdprobe.h"

namespace {

constexpr int kBadArguments = 100;

void writeUtf8(DWORD stdHandle, const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], n, nullptr, nullptr);
    DWORD written = 0;
    // One WriteFile: msvcrt would write character by character.
    WriteFile(GetStdHandle(stdHandle), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

bool fileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

INT_PTR CALLBACK progressProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextW(dlg, L"Progress");
        SendDlgItemMessageW(dlg, IDC_PROBE_BAR, PBM_SETRANGE32, 0, 100);
        SetTimer(dlg, 1, 100, nullptr);
        return TRUE;
    case WM_TIMER: {
        int pos = int(SendDlgItemMessageW(dlg, IDC_PROBE_BAR, PBM_GETPOS, 0, 0)) + 10;
        SendDlgItemMessageW(dlg, IDC_PROBE_BAR, PBM_SETPOS, pos, 0);
        SetDlgItemTextW(dlg, IDC_PROBE_TEXT, (L"Step " + std::to_wstring(pos / 10)).c_str());
        if (pos >= 100)
            EndDialog(dlg, 3);
        return TRUE;
    }
    case WM_COMMAND:  // any command ends it, so a test sees which id arrived
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK hideProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextW(dlg, L"Hider");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDCANCEL) {
            ShowWindow(dlg, SW_HIDE);
            SetTimer(dlg, 1, 500, nullptr);
        }
        return TRUE;
    case WM_TIMER:
        DestroyWindow(dlg);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(4);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK holdProc(HWND dlg, UINT msg, WPARAM, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextW(dlg, L"Holder");
        SetWindowLongPtrW(dlg, DWLP_USER, lp);
        SetTimer(dlg, 1, 50, nullptr);
        return TRUE;
    case WM_TIMER:
        if (fileExists(*reinterpret_cast<const std::wstring*>(GetWindowLongPtrW(dlg, DWLP_USER))))
            DestroyWindow(dlg);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK formProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    auto checked = [dlg] { return std::to_wstring(IsDlgButtonChecked(dlg, IDC_FORM_REMEMBER)); };
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
        wchar_t name[256] = L"";
        GetDlgItemTextW(dlg, IDC_FORM_NAME, name, 256);
        writeUtf8(STD_OUTPUT_HANDLE, std::wstring(name) + L" checked=" + checked());
        EndDialog(dlg, 5);
        return TRUE;
    }
    if (msg == WM_CLOSE) {
        writeUtf8(STD_OUTPUT_HANDLE, L"closed checked=" + checked());
        EndDialog(dlg, 6);
        return TRUE;
    }
    return FALSE;
}

HWND showModeless(DLGPROC proc, LPARAM param)
{
    HWND dlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROBE), nullptr, proc, param);
    ShowWindow(dlg, SW_SHOW);
    return dlg;
}

int messageLoop(HWND dlg)
{
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0)
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    return int(m.wParam);
}

void registerDialogClass()
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"WdProbeDialog";
    RegisterClassExW(&wc);
}

int showMessageBoxes(const std::vector<std::wstring>& args)
{
    if (args.size() < 5)
        return kBadArguments;
    int count = args.size() > 5 ? _wtoi(args[5].c_str()) : 1;
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += MessageBoxW(nullptr, args[3].c_str(), args[2].c_str(), UINT(_wtoi(args[4].c_str())));
    return sum;
}

// Runs our own exe with the raw text after "spawn", so quoting stays as given.
int spawn()
{
    std::wstring raw = GetCommandLineW();
    size_t at = raw.find(L" spawn ");
    if (at == std::wstring::npos)
        return kBadArguments;
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, &self[0], DWORD(self.size())));
    std::wstring line = L"\"" + self + L"\"" + raw.substr(at + 6);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return kBadArguments;
    writeUtf8(STD_OUTPUT_HANDLE, L"spawned " + std::to_wstring(pi.dwProcessId) + L"\n");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

// An exited process can still be opened for a moment under Wine: ask for its exit code.
int alive(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h)
        return 0;
    DWORD code = 0;
    bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running ? 1 : 0;
}

int run(const std::vector<std::wstring>& args)
{
    const std::wstring mode = args.size() > 1 ? args[1] : L"";
    const std::wstring arg = args.size() > 2 ? args[2] : L"";
    if (mode == L"exit")
        return _wtoi(arg.c_str());
    if (mode == L"msgbox")
        return showMessageBoxes(args);
    if (mode == L"progress") {
        registerDialogClass();
        return int(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROBE), nullptr, progressProc, 0));
    }
    if (mode == L"hide") {
        registerDialogClass();
        return messageLoop(showModeless(hideProc, 0));
    }
    if (mode == L"hold") {
        registerDialogClass();
        const std::wstring stop = arg + L"\\stop";
        HWND dlg = showModeless(holdProc, reinterpret_cast<LPARAM>(&stop));
        CloseHandle(CreateFileW((arg + L"\\shown").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        return messageLoop(dlg);
    }
    if (mode == L"form")
        return int(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FORM), nullptr, formProc, 0));
    if (mode == L"sleep") {
        Sleep(arg.empty() ? INFINITE : DWORD(_wtoi(arg.c_str())));
        return 0;
    }
    if (mode == L"spawn")
        return spawn();
    if (mode == L"alive")
        return alive(DWORD(_wtoi(arg.c_str())));
    if (mode == L"echo") {
        writeUtf8(STD_OUTPUT_HANDLE, GetCommandLineW());
        writeUtf8(STD_ERROR_HANDLE, L"wdprobe stderr\n");
        return 0;
    }
    if (mode == L"cwd") {
        std::wstring dir(MAX_PATH, L'\0');
        dir.resize(GetCurrentDirectoryW(DWORD(dir.size()), &dir[0]));
        writeUtf8(STD_OUTPUT_HANDLE, dir);
        return 0;
    }
    return kBadArguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    return run(args);
}
