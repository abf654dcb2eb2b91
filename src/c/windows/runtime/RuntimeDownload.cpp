#include "runtime/RuntimeDownload.h"

#include <commctrl.h>
#include <direct.h>
#include <wininet.h>

#include <cwchar>

#include "resource.h"
#include "ConfigKeys.h"
#include "base/ConfigStore.h"
#include "base/DiagnosticLog.h"
#include "base/Dialogs.h"
#include "base/LauncherState.h"
#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "runtime/LocateDialog.h"

namespace {

constexpr int attempts = 3;
constexpr int lengthQueries = 20;
constexpr DWORD readSize = 16384;
constexpr DWORD refreshInterval = 500;

// wininet is not imported: the launcher must start where it is missing.
struct Wininet {
    decltype(&InternetOpenUrlW) openUrl = nullptr;
    decltype(&InternetOpenW) open = nullptr;
    decltype(&HttpQueryInfoW) queryInfo = nullptr;
    decltype(&InternetAttemptConnect) attemptConnect = nullptr;
    decltype(&InternetCloseHandle) closeHandle = nullptr;
    decltype(&InternetReadFile) readFile = nullptr;
};
Wininet net;

struct InternetTraits {
    using Type = HINTERNET;
    static void close(HINTERNET h) { net.closeHandle(h); }
};
using InternetHandle = Owned<InternetTraits>;

bool loadWininet() {
    HMODULE module = systemLibrary(L"wininet.dll");
    if (!module) {
        logError(L"Could not load wininet.dll");
        return false;
    }
    net.openUrl = moduleFunction<decltype(net.openUrl)>(module, "InternetOpenUrlW");
    net.open = moduleFunction<decltype(net.open)>(module, "InternetOpenW");
    net.queryInfo = moduleFunction<decltype(net.queryInfo)>(module, "HttpQueryInfoW");
    net.attemptConnect = moduleFunction<decltype(net.attemptConnect)>(module, "InternetAttemptConnect");
    net.closeHandle = moduleFunction<decltype(net.closeHandle)>(module, "InternetCloseHandle");
    net.readFile = moduleFunction<decltype(net.readFile)>(module, "InternetReadFile");
    if (!net.openUrl || !net.open || !net.queryInfo || !net.attemptConnect || !net.closeHandle || !net.readFile) {
        logError(L"Could not load wininet functions");
        return false;
    }
    return true;
}

void setStatusLine(HWND window, const std::wstring& text) {
    if (window) SetDlgItemTextW(window, IDC_PROGRESS_STATUS, text.c_str());
}

bool queryNumber(HINTERNET request, DWORD query, DWORD& value) {
    DWORD size = sizeof value;
    return net.queryInfo(request, query | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) != FALSE;
}

// An error page is not an archive: only a 200 answer counts. Addresses
// without an HTTP status (ftp, file) are taken as they are.
InternetHandle openAddress(HINTERNET internet, const std::wstring& address, const wchar_t* failure) {
    InternetHandle request(net.openUrl(internet, address.c_str(), nullptr, 0,
                                       INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE, 0));
    if (!request) {
        logError(failure, GetLastError());
        return request;
    }
    DWORD status = 0;
    if (queryNumber(request.get(), HTTP_QUERY_STATUS_CODE, status) && status != HTTP_STATUS_OK) {
        logError(L"the server answered with HTTP status %d", static_cast<int>(status));
        request.reset();
    }
    return request;
}

bool copyToFile(HWND window, HINTERNET request, DWORD size, const char* target) {
    logInfo(L"file size: %d, handle %p", static_cast<int>(size), request);
    Handle file(CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        logError(L"opening the destination file %S failed with error code %d", target, GetLastError());
        return false;
    }
    auto discard = [&] {
        file.reset();
        DeleteFileA(target);
        return false;
    };
    std::string buffer(readSize, '\0');
    DWORD start = GetTickCount(), lastRefresh = start;
    DWORD received = 0;
    while (received < size) {
        if (workCancelled()) return discard();  // no partial archive stays behind a cancel
        DWORD wanted = size - received < readSize ? size - received : readSize;
        DWORD got = 0;
        // A connection that ends early reads as success with nothing.
        if (!net.readFile(request, &buffer[0], wanted, &got) || got == 0) {
            DWORD error = GetLastError();
            discard();
            logError(L"InternetReadFile failed with error code %d", error);
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), buffer.data(), got, &written, nullptr) || written != got) {
            DWORD error = GetLastError();
            discard();
            logError(L"writing the destination file %S failed with error code %d", target, error);
            return false;
        }
        received += got;
        DWORD now = GetTickCount();
        if (window && now - lastRefresh > refreshInterval) {
            lastRefresh = now;
            double elapsed = now - start;
            setStatusLine(window, formattedMessage(Msg::downloadProgressLine, received / 1048576.0, size / 1048576.0,
                                                   received * 100.0 / size, received / elapsed));
            setProgressPosition(window, static_cast<int>(received * 100.0 / size));
        }
    }
    file.reset();
    logInfo(L"download successful");
    return true;
}

}  // namespace

bool downloadOnce(HWND window, const std::wstring& address, const char* target) {
    setStatusLine(window, messageText(Msg::connecting));
    DWORD connect = net.attemptConnect(0);
    if (connect != ERROR_SUCCESS) logError(L"InternetAttemptConnect returned %d", static_cast<int>(connect));
    InternetHandle internet(net.open(L"ferrovane download agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!internet) {
        logError(L"InternetOpen failed with error code %d", GetLastError());
        return false;
    }
    InternetHandle request = openAddress(internet.get(), address, L"InternetOpenUrl failed with error code %d");
    if (!request) return false;
    DWORD size = 0;
    // Without a length nothing is saved: a cut connection could not be told from the end.
    for (int tries = 1; !queryNumber(request.get(), HTTP_QUERY_CONTENT_LENGTH, size); ++tries) {
        logError(L"HttpQueryInfo (try %d) failed with error code %d", tries, GetLastError());
        if (tries == lengthQueries) {
            logError(L"Giving up");
            return false;
        }
        if (workCancelled()) return false;
        Sleep(300);
        request.reset();
        request = openAddress(internet.get(), address, L"InternetOpenUrl 2 failed with error code %d");
        if (!request) return false;
    }
    return copyToFile(window, request.get(), size, target);
}

RuntimeProvision downloadRuntime(HWND window, const std::wstring& address) {
    if (window) {
        SetDlgItemTextW(window, IDC_PROGRESS_TEXT, messageText(Msg::downloadProgressText).c_str());
        SetDlgItemTextW(window, IDCANCEL, messageText(Msg::cancelButton).c_str());
        ShowWindow(GetDlgItem(window, IDC_PROGRESS_STATUS), SW_SHOW);
    }
    if (!loadWininet()) return RuntimeProvision::noInternetFunctions;
    for (int attempt = 1; !downloadOnce(window, address, "jre.tar.gz"); ++attempt) {
        workCheckpoint();  // a cancel stops here, neither retried nor reported as a failure
        if (attempt == attempts) return RuntimeProvision::downloadFailed;
        Sleep(1000);
        logError(L"Retry JRE download");
    }
    if (window) ShowWindow(GetDlgItem(window, IDC_PROGRESS_STATUS), SW_HIDE);
    return RuntimeProvision::downloaded;
}

RuntimeProvision provideRuntimeByDownload(HWND window) {
    std::wstring address = configWide(Key::downloadUrl);
    bool offered = !address.empty();
    logInfo(L"Download location: %s", address.c_str());
    // The archive is unpacked like a shipped one, but nothing guards it on its way here.
    if (_wcsnicmp(address.c_str(), L"http:", 5) == 0) logInfo(L"the download address uses plain http");
    RuntimeProvision result = RuntimeProvision::declined;
    INT_PTR choice = configInt(Key::downloadWithoutAsking) != 0 ? IDC_LOCATE_DOWNLOAD : showLocateDialog(window, offered);
    if (choice == IDCANCEL) return RuntimeProvision::cancelled;
    if (choice == IDC_LOCATE_DOWNLOAD) {
        if (_chdir(launcher.extractionDirectory.c_str()) != 0)
            logError(L"Could not change working dir to %S (%d)", launcher.extractionDirectory.c_str(), GetLastError());
        logInfo(L"Downloading JRE");
        result = downloadRuntime(window, address);
        if (result != RuntimeProvision::downloaded) return result;
        logInfo(L"Done");
        launcher.runtimeIncluded = true;
    } else if (choice == IDC_LOCATE_BROWSE) {
        result = RuntimeProvision::located;
    }
    // A progress dialog opened only to host this step (no own dialog, no
    // enclosing package's window) closes again.
    if (window && launcher.noOwnDialog && window != launcher.wrapperWindow) EndDialog(window, 0);
    return result;
}
