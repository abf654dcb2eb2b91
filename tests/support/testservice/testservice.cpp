// A Windows service for the service natives' tests. Installed with the
// command line "testservice.exe REPORT [STOP_DELAY_MS [WAIT_HINT_MS
// [ADVANCE_MS]]]", it runs as its own process under the service dispatcher,
// reports RUNNING, and appends to the UTF-8 file REPORT what it saw: "start"
// with every start argument (the first is the service name), "stop" when
// asked to stop. With a stop delay it stays STOP_PENDING that long (wait
// hint 100 ms unless given) before it reports STOPPED, and with ADVANCE_MS
// it advances its check point that often meanwhile.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring reportPath;
DWORD stopDelay = 0;
DWORD waitHint = 100;
DWORD advanceEvery = 0;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;

void report(const std::wstring& line) {
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    HANDLE file = CreateFileW(reportPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

void setState(DWORD state, DWORD hint = 0, DWORD checkPoint = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWaitHint = hint;
    status.dwCheckPoint = checkPoint;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) {
        setState(SERVICE_STOP_PENDING, waitHint);
        SetEvent(stopEvent);
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD argc, wchar_t** argv) {
    statusHandle = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", control, nullptr);
    if (!statusHandle) return;
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring line = L"start";
    for (DWORD i = 0; i < argc; ++i) line += L" [" + std::wstring(argv[i]) + L"]";
    report(line);
    setState(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, INFINITE);
    report(L"stop");
    if (advanceEvery == 0) {
        Sleep(stopDelay);
    } else {
        for (DWORD waited = 0, checkPoint = 1; waited < stopDelay; waited += advanceEvery) {
            Sleep(advanceEvery);
            setState(SERVICE_STOP_PENDING, waitHint, checkPoint++);
        }
    }
    setState(SERVICE_STOPPED);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    int argc = __argc;
    wchar_t** argv = __wargv;
    if (argc < 2) return 2;
    reportPath = argv[1];
    if (argc > 2) stopDelay = static_cast<DWORD>(_wtoi(argv[2]));
    if (argc > 3) waitHint = static_cast<DWORD>(_wtoi(argv[3]));
    if (argc > 4) advanceEvery = static_cast<DWORD>(_wtoi(argv[4]));
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), serviceMain}, {nullptr, nullptr}};
    // Started by hand instead of by the service manager: 1063.
    if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
    return 0;
}
