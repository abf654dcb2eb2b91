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
// No connection, or no data, for this long fails the attempt.
constexpr DWORD stallSeconds = 30;
// Wine's wininet follows redirects without end; the download follows them itself.
constexpr int maxRedirects = 10;

// wininet is not imported: the launcher must start where it is missing.
namespace net {
const SystemFunction<decltype(&InternetOpenUrlW)> openUrl{L"wininet.dll", "InternetOpenUrlW"};
const SystemFunction<decltype(&InternetOpenW)> open{L"wininet.dll", "InternetOpenW"};
const SystemFunction<decltype(&HttpQueryInfoW)> queryInfo{L"wininet.dll", "HttpQueryInfoW"};
const SystemFunction<decltype(&InternetAttemptConnect)> attemptConnect{L"wininet.dll", "InternetAttemptConnect"};
const SystemFunction<decltype(&InternetCloseHandle)> closeHandle{L"wininet.dll", "InternetCloseHandle"};
const SystemFunction<decltype(&InternetReadFile)> readFile{L"wininet.dll", "InternetReadFile"};
const SystemFunction<decltype(&InternetCombineUrlW)> combineUrl{L"wininet.dll", "InternetCombineUrlW"};
}  // namespace net

struct InternetTraits {
    using Type = HINTERNET;
    static void close(HINTERNET h) { net::closeHandle(h); }
};
using InternetHandle = Owned<InternetTraits>;

bool loadWininet() {
    if (!systemLibrary(L"wininet.dll")) {
        logError(L"Could not load wininet.dll");
        return false;
    }
    if (!net::openUrl || !net::open || !net::queryInfo || !net::attemptConnect || !net::closeHandle || !net::readFile ||
        !net::combineUrl) {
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
    return net::queryInfo(request, query | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) != FALSE;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    return _wcsnicmp(text.c_str(), prefix, wcslen(prefix)) == 0;
}

// The address a redirect answer names, resolved against the one asked for;
// empty when there is none or it leads elsewhere than http(s), or from https
// to plain http (which wininet refuses when it follows redirects itself).
std::wstring redirectTarget(HINTERNET request, const std::wstring& from) {
    std::wstring location(6000, L'\0'), target(6000, L'\0');
    DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    DWORD length = static_cast<DWORD>(target.size());
    if (!net::queryInfo(request, HTTP_QUERY_LOCATION, &location[0], &size, nullptr) ||
        !net::combineUrl(from.c_str(), location.c_str(), &target[0], &length, ICU_NO_ENCODE)) {
        logError(L"redirect without a usable address (error code %d)", GetLastError());
        return {};
    }
    target.resize(length);
    if (!(startsWith(target, L"https://") || (startsWith(target, L"http://") && !startsWith(from, L"https://")))) {
        logError(L"refusing the redirect to %s", target.c_str());
        return {};
    }
    logInfo(L"redirected to %s", target.c_str());
    return target;
}

// One attempt's state, shared by the thread that runs it and the thread that
// waits for it; the last of the two to let go frees it.
struct Attempt {
    HWND window;
    std::wstring address;
    const char* target;
    ProgressSpan bar;
    CRITICAL_SECTION lock;
    HANDLE file = INVALID_HANDLE_VALUE;  // the target while it is written (under the lock)
    bool abandoned = false;              // the waiting thread gave up: nothing more is written or shown
    bool finished = false;
    bool succeeded = false;
    volatile LONG lastActivity = 0;      // tick count when a blocking call last returned
    volatile LONG owners = 2;
};

void release(Attempt* attempt) {
    if (InterlockedDecrement(&attempt->owners) != 0) return;
    DeleteCriticalSection(&attempt->lock);
    delete attempt;
}

// Called when a blocking call returns: false once the attempt was given up.
bool stillWanted(Attempt& attempt) {
    InterlockedExchange(&attempt.lastActivity, static_cast<LONG>(GetTickCount()));
    EnterCriticalSection(&attempt.lock);
    bool wanted = !attempt.abandoned;
    LeaveCriticalSection(&attempt.lock);
    return wanted;
}

// Closes the target and deletes it; under the lock.
void discardTarget(Attempt& attempt) {
    if (attempt.file == INVALID_HANDLE_VALUE) return;
    CloseHandle(attempt.file);
    attempt.file = INVALID_HANDLE_VALUE;
    DeleteFileA(attempt.target);
}

bool giveUp(Attempt& attempt) {
    EnterCriticalSection(&attempt.lock);
    discardTarget(attempt);
    LeaveCriticalSection(&attempt.lock);
    return false;
}

// An error page is not an archive: only a 200 answer counts. Addresses
// without an HTTP status (ftp, file) are taken as they are.
InternetHandle openAddress(Attempt& attempt, HINTERNET internet, const wchar_t* failure) {
    std::wstring current = attempt.address;
    for (int redirects = 0;; ++redirects) {
        InternetHandle request(net::openUrl(internet, current.c_str(), nullptr, 0,
                                           INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE |
                                               INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
        DWORD error = GetLastError();
        if (!stillWanted(attempt)) return {};
        if (!request) {
            logError(failure, error);
            return request;
        }
        DWORD status = 0;
        if (!queryNumber(request.get(), HTTP_QUERY_STATUS_CODE, status) || status == HTTP_STATUS_OK) return request;
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect) {
            logError(L"the server answered with HTTP status %d", static_cast<int>(status));
            return {};
        }
        if (redirects == maxRedirects) {
            logError(L"more than %d redirects", maxRedirects);
            return {};
        }
        current = redirectTarget(request.get(), current);
        if (current.empty()) return {};
    }
}

bool copyToFile(Attempt& attempt, HINTERNET request, DWORD size) {
    logInfo(L"file size: %d, handle %p", static_cast<int>(size), request);
    HANDLE file = CreateFileA(attempt.target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        logError(L"opening the destination file %S failed with error code %d", attempt.target, GetLastError());
        return false;
    }
    EnterCriticalSection(&attempt.lock);
    attempt.file = file;
    bool wanted = !attempt.abandoned;
    if (!wanted) discardTarget(attempt);
    LeaveCriticalSection(&attempt.lock);
    if (!wanted) return false;
    std::string buffer(readSize, '\0');
    DWORD start = GetTickCount(), lastRefresh = start;
    DWORD received = 0;
    while (received < size) {
        if (workCancelled()) return giveUp(attempt);  // no partial archive stays behind a cancel
        DWORD wanted = size - received < readSize ? size - received : readSize;
        DWORD got = 0, written = 0;
        // A connection that ends early reads as success with nothing.
        bool read = net::readFile(request, &buffer[0], wanted, &got) && got != 0;
        DWORD error = GetLastError();
        if (!stillWanted(attempt)) return false;  // the waiting thread has deleted the target
        EnterCriticalSection(&attempt.lock);
        bool wrote = read && WriteFile(attempt.file, buffer.data(), got, &written, nullptr) && written == got;
        if (read && !wrote) error = GetLastError();
        if (!wrote) discardTarget(attempt);
        LeaveCriticalSection(&attempt.lock);
        if (!read) logError(L"InternetReadFile failed with error code %d", error);
        if (read && !wrote)
            logError(L"writing the destination file %S failed with error code %d", attempt.target, error);
        if (!wrote) return false;
        received += got;
        DWORD now = GetTickCount();
        if (attempt.window && now - lastRefresh > refreshInterval) {
            lastRefresh = now;
            double elapsed = now - start;
            setStatusLine(attempt.window, formattedMessage(Msg::downloadProgressLine, received / 1048576.0,
                                                           size / 1048576.0, received * 100.0 / size, received / elapsed));
            const ProgressSpan& bar = attempt.bar;
            setProgressPosition(attempt.window, bar.from + static_cast<int>((bar.to - bar.from) * (received / double(size))));
        }
    }
    EnterCriticalSection(&attempt.lock);
    CloseHandle(attempt.file);
    attempt.file = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&attempt.lock);
    logInfo(L"download successful");
    return true;
}

bool runAttempt(Attempt& attempt) {
    setStatusLine(attempt.window, messageText(Msg::connecting));
    DWORD connect = net::attemptConnect(0);
    if (connect != ERROR_SUCCESS) logError(L"InternetAttemptConnect returned %d", static_cast<int>(connect));
    InternetHandle internet(net::open(L"ferrovane download agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!internet) {
        logError(L"InternetOpen failed with error code %d", GetLastError());
        return false;
    }
    InternetHandle request = openAddress(attempt, internet.get(), L"InternetOpenUrl failed with error code %d");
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
        request = openAddress(attempt, internet.get(), L"InternetOpenUrl 2 failed with error code %d");
        if (!request) return false;
    }
    return copyToFile(attempt, request.get(), size);
}

DWORD WINAPI attemptThread(void* parameter) {
    auto* attempt = static_cast<Attempt*>(parameter);
    bool succeeded = runAttempt(*attempt);
    EnterCriticalSection(&attempt->lock);
    attempt->succeeded = succeeded;
    attempt->finished = true;
    LeaveCriticalSection(&attempt->lock);
    release(attempt);
    return 0;
}

}  // namespace

// The attempt runs on a thread of its own, which is given up (and left to end
// when its call returns) once no connection or no data came for a while:
// wininet's timeouts do not reach every blocking call (Wine ignores them).
bool downloadOnce(HWND window, const std::wstring& address, const char* target, ProgressSpan bar) {
    auto* attempt = new Attempt{window, address, target, bar, {}};
    InitializeCriticalSection(&attempt->lock);
    attempt->lastActivity = static_cast<LONG>(GetTickCount());
    Handle thread(CreateThread(nullptr, 0, attemptThread, attempt, 0, nullptr));
    if (!thread) {
        logError(L"Could not start the download (error %d)", GetLastError());
        release(attempt);
        release(attempt);
        return false;
    }
    for (;;) {
        if (WaitForSingleObject(thread.get(), 1000) == WAIT_OBJECT_0) break;
        // A cancel gives up a call that blocks as a stall does.
        EnterCriticalSection(&attempt->lock);
        bool cancelled = !attempt->finished && workCancelled();
        bool stalled = !attempt->finished && !cancelled &&
                       GetTickCount() - static_cast<DWORD>(attempt->lastActivity) >= stallSeconds * 1000;
        if (stalled || cancelled) {
            attempt->abandoned = true;
            discardTarget(*attempt);
        }
        LeaveCriticalSection(&attempt->lock);
        if (stalled) logError(L"no connection or no data for %d s: the attempt failed", static_cast<int>(stallSeconds));
        if (stalled || cancelled) break;
    }
    EnterCriticalSection(&attempt->lock);
    bool succeeded = attempt->succeeded && !attempt->abandoned;
    LeaveCriticalSection(&attempt->lock);
    release(attempt);
    return succeeded;
}

RuntimeProvision downloadRuntime(HWND window, const std::wstring& address, ProgressSpan bar) {
    if (window) {
        SetDlgItemTextW(window, IDC_PROGRESS_TEXT, messageText(Msg::downloadProgressText).c_str());
        SetDlgItemTextW(window, IDCANCEL, messageText(Msg::cancelButton).c_str());
        ShowWindow(GetDlgItem(window, IDC_PROGRESS_STATUS), SW_SHOW);
    }
    if (!loadWininet()) return RuntimeProvision::noInternetFunctions;
    for (int attempt = 1; !downloadOnce(window, address, "jre.tar.gz", bar); ++attempt) {
        workCheckpoint();  // a cancel stops here, neither retried nor reported as a failure
        if (attempt == attempts) return RuntimeProvision::downloadFailed;
        Sleep(1000);
        logError(L"Retry JRE download");
    }
    if (window) ShowWindow(GetDlgItem(window, IDC_PROGRESS_STATUS), SW_HIDE);
    return RuntimeProvision::downloaded;
}

RuntimeProvision provideRuntimeByDownload(HWND window, ProgressSpan bar) {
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
        result = downloadRuntime(window, address, bar);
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
