// Natives of Win32Services: one short conversation with the Service Control
// Manager per call. Integer results are 0, a Win32 error code, 5000 when the
// manager cannot be opened, the stop-wait codes 50001/50002, or a queried
// value negated.
#include <windows.h>

#include <string>
#include <vector>

#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"

namespace {

constexpr jint managerUnavailable = 5000;
// What escapes a native here is an allocation that failed (a list of restart
// actions too long for memory, say): not a manager that could not be opened.
constexpr jint outOfMemory = ERROR_NOT_ENOUGH_MEMORY;
constexpr jint stopNotFinished = 50001;
constexpr jint stopQueryFailed = 50002;
constexpr DWORD configBufferBytes = 8192;
// The service manager's interface takes at most 1,024 failure actions; the
// final no-action entry is one of them.
constexpr jint mostRestarts = 1023;

struct ServiceTraits {
    using Type = SC_HANDLE;
    static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using ServiceHandle = Owned<ServiceTraits>;

// The manager and the named service, opened with the given rights; `code`
// is 0 when both are open, else what the native returns.
struct OpenedService {
    ServiceHandle manager;
    ServiceHandle service;
    jint code = 0;
};

jint lastError() { return static_cast<jint>(GetLastError()); }

OpenedService openManager(DWORD managerAccess) {
    OpenedService opened;
    opened.manager.reset(OpenSCManagerW(nullptr, nullptr, managerAccess));
    if (!opened.manager) opened.code = managerUnavailable;
    return opened;
}

void openService(OpenedService& opened, const wchar_t* name, DWORD serviceAccess) {
    if (opened.code != 0) return;
    opened.service.reset(OpenServiceW(opened.manager.get(), name, serviceAccess));
    if (!opened.service) opened.code = lastError();
}

OpenedService openService(JNIEnv* env, jstring name, DWORD managerAccess, DWORD serviceAccess) {
    OpenedService opened = openManager(managerAccess);
    if (opened.code != 0) return opened;
    std::unique_ptr<wchar_t[]> serviceName;
    if (!wideArgument(env, name, serviceName))
        opened.code = ERROR_NOT_ENOUGH_MEMORY;
    else
        openService(opened, serviceName.get(), serviceAccess);
    return opened;
}

// 0 once the service is stopped, 50001 when both its own wait hint (from
// its last check-point advance) and the caller's time-out have run out.
jint waitUntilStopped(SC_HANDLE service, DWORD timeout) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return stopQueryFailed;
    DWORD start = GetTickCount();
    DWORD lastProgress = start;
    DWORD checkPoint = status.dwCheckPoint;
    while (status.dwCurrentState != SERVICE_STOPPED) {
        Sleep(500);
        if (!QueryServiceStatus(service, &status)) return stopQueryFailed;
        DWORD now = GetTickCount();
        if (status.dwCheckPoint > checkPoint) {
            checkPoint = status.dwCheckPoint;
            lastProgress = now;
            continue;
        }
        if (now - lastProgress <= status.dwWaitHint) continue;
        if (now - start <= timeout) continue;
        break;
    }
    return status.dwCurrentState == SERVICE_STOPPED ? 0 : stopNotFinished;
}

// The service's configuration in the fixed-size buffer; empty with `code`
// set on failure.
std::vector<BYTE> queryConfig(OpenedService& opened) {
    std::vector<BYTE> buffer(configBufferBytes);
    DWORD needed = 0;
    if (opened.code == 0 &&
        !QueryServiceConfigW(opened.service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                             configBufferBytes, &needed)) {
        opened.code = lastError();
    }
    if (opened.code != 0) buffer.clear();
    return buffer;
}

// "a,,b" gives "a\0b\0\0"; null or empty text gives the empty list "\0\0",
// so every change replaces the dependencies.
std::wstring dependencyList(const wchar_t* text) {
    std::wstring list;
    std::wstring piece;
    for (const wchar_t* p = text ? text : L"";; ++p) {
        if (*p == L',' || *p == L'\0') {
            if (!piece.empty()) list += piece + L'\0';
            piece.clear();
            if (*p == L'\0') break;
        } else {
            piece += *p;
        }
    }
    if (list.empty()) list += L'\0';
    list += L'\0';
    return list;
}

const wchar_t* serviceAccount(const wchar_t* account) {
    if (account && (std::wstring(account) == L"NT AUTHORITY\\System" || std::wstring(account) == L"NT AUTHORITY\\LocalSystem"))
        return L"LocalSystem";
    return account;
}

}  // namespace

PLATFORM_NATIVE(jint, Win32Services, installService0)(JNIEnv* env, jclass, jstring name, jstring displayName,
                                                       jstring binaryPath) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openManager(SC_MANAGER_ALL_ACCESS);
        if (opened.code != 0) return opened.code;
        std::unique_ptr<wchar_t[]> serviceName, display, binary;
        if (!wideArgument(env, name, serviceName) || !wideArgument(env, displayName, display) ||
            !wideArgument(env, binaryPath, binary))
            return ERROR_NOT_ENOUGH_MEMORY;
        ServiceHandle created(CreateServiceW(opened.manager.get(), serviceName.get(), display.get(), SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                             binary.get(), nullptr, nullptr, nullptr, nullptr, nullptr));
        return created ? 0 : lastError();
    });
}

PLATFORM_NATIVE(jint, Win32Services, uninstallService0)(JNIEnv* env, jclass, jstring name) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openService(env, name, SC_MANAGER_ALL_ACCESS, DELETE);
        if (opened.code != 0) return opened.code;
        return DeleteService(opened.service.get()) ? 0 : lastError();
    });
}

PLATFORM_NATIVE(jint, Win32Services, startService0)(JNIEnv* env, jclass, jstring name, jobjectArray arguments) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        // The arguments are all read before the manager is asked: a null one
        // failed the start after the manager had accepted it, which left the
        // service start-pending and the manager locked.
        std::vector<std::unique_ptr<wchar_t[]>> owned;
        std::vector<const wchar_t*> vector;
        jsize count = arguments ? env->GetArrayLength(arguments) : 0;
        for (jsize i = 0; i < count; ++i) {
            LocalRef<jstring> element(env, static_cast<jstring>(env->GetObjectArrayElement(arguments, i)));
            if (env->ExceptionCheck() || !element) return ERROR_INVALID_PARAMETER;
            owned.emplace_back();
            if (!wideArgument(env, element.get(), owned.back())) return ERROR_NOT_ENOUGH_MEMORY;
            vector.push_back(owned.back().get());
        }
        OpenedService opened = openService(env, name, SC_MANAGER_CONNECT, SERVICE_START);
        if (opened.code != 0) return opened.code;
        BOOL started = StartServiceW(opened.service.get(), static_cast<DWORD>(vector.size()),
                                     vector.empty() ? nullptr : const_cast<const wchar_t**>(vector.data()));
        return started ? 0 : lastError();
    });
}

PLATFORM_NATIVE(jint, Win32Services, stopService0)(JNIEnv* env, jclass, jstring name, jint timeout) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openService(env, name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
        if (opened.code != 0) return opened.code;
        SERVICE_STATUS status{};
        if (!ControlService(opened.service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();
        return waitUntilStopped(opened.service.get(), static_cast<DWORD>(timeout));
    });
}

PLATFORM_NATIVE(jint, Win32Services, queryStatus0)(JNIEnv* env, jclass, jstring name) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openService(env, name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
        if (opened.code != 0) return opened.code;
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(opened.service.get(), &status)) return lastError();
        return -static_cast<jint>(status.dwCurrentState);
    });
}

PLATFORM_NATIVE(jint, Win32Services, getStartType0)(JNIEnv* env, jclass, jstring name) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openService(env, name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG);
        std::vector<BYTE> config = queryConfig(opened);
        if (opened.code != 0) return opened.code;
        return -static_cast<jint>(reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data())->dwStartType);
    });
}

PLATFORM_NATIVE(jstring, Win32Services, getServiceBinary0)(JNIEnv* env, jclass, jstring name) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        OpenedService opened = openService(env, name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG);
        std::vector<BYTE> config = queryConfig(opened);
        if (env->ExceptionCheck()) return nullptr;  // the name could not be converted
        if (opened.code != 0) return newJavaString(env, formatText(L" %d", static_cast<int>(opened.code))).release();
        const wchar_t* binary = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data())->lpBinaryPathName;
        return newJavaString(env, binary ? binary : L"").release();
    });
}

PLATFORM_NATIVE(jint, Win32Services, setDelayedAutoStart0)(JNIEnv* env, jclass, jstring name, jboolean delayed) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openService(env, name, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
        if (opened.code != 0) return opened.code;
        SERVICE_DELAYED_AUTO_START_INFO info{};
        info.fDelayedAutostart = delayed ? TRUE : FALSE;
        return ChangeServiceConfig2W(opened.service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info) ? 0 : lastError();
    });
}

const SystemFunction<BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID)> changeConfig2{L"advapi32.dll", "ChangeServiceConfig2W"};

PLATFORM_NATIVE(jint, Win32Services, setRestartServiceConfig0)(JNIEnv* env, jclass, jstring name, jboolean restart,
                                                               jint delay, jint restarts, jint resetPeriod) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openService(env, name, SC_MANAGER_ALL_ACCESS, SERVICE_CHANGE_CONFIG | SERVICE_START);
        if (opened.code != 0) return opened.code;
        if (!changeConfig2) return ERROR_INVALID_FUNCTION;
        // A negative count would size the restart list below zero; a longer list
        // than the manager takes would only be built (gigabytes, in a 64-bit
        // process) to be refused.
        if (restart && (restarts < 0 || restarts > mostRestarts)) return ERROR_INVALID_PARAMETER;
        SERVICE_FAILURE_ACTIONSW failureActions{};
        failureActions.dwResetPeriod = static_cast<DWORD>(resetPeriod);
        std::vector<SC_ACTION> actions;
        if (restarts != 0 && restart) {
            // Windows repeats the last action for every later failure: restart
            // that many times, then leave the service stopped.
            actions.assign(static_cast<size_t>(restarts), SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay)});
            actions.push_back(SC_ACTION{SC_ACTION_NONE, static_cast<DWORD>(delay)});
            failureActions.cActions = static_cast<DWORD>(actions.size());
        } else {
            // A count of 0 with a non-null list removes the failure actions.
            actions.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay)});
            failureActions.cActions = restart ? 1 : 0;
        }
        failureActions.lpsaActions = actions.data();
        return changeConfig2(opened.service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions) ? 0 : lastError();
    });
}

PLATFORM_NATIVE(jint, Win32Services, changeServiceConfig0)(JNIEnv* env, jclass, jstring name, jstring displayName,
                                                           jstring binaryPath, jint serviceType, jint startType,
                                                           jstring dependencies, jstring account, jstring password,
                                                           jstring description) {
    return nativeBoundary<jint>(outOfMemory, [&]() -> jint {
        OpenedService opened = openManager(SC_MANAGER_ALL_ACCESS);
        if (opened.code != 0) return opened.code;
        std::unique_ptr<wchar_t[]> serviceName, display, binary, dependencyText, accountName, passwordText,
            descriptionText;
        if (!wideArgument(env, name, serviceName) || !wideArgument(env, displayName, display) ||
            !wideArgument(env, binaryPath, binary) || !wideArgument(env, dependencies, dependencyText) ||
            !wideArgument(env, account, accountName) || !wideArgument(env, password, passwordText) ||
            !wideArgument(env, description, descriptionText))
            return ERROR_NOT_ENOUGH_MEMORY;
        openService(opened, serviceName.get(), SERVICE_ALL_ACCESS);
        if (opened.code != 0) return opened.code;
        std::wstring dependencyNames = dependencyList(dependencyText.get());
        if (!ChangeServiceConfigW(opened.service.get(), static_cast<DWORD>(serviceType), static_cast<DWORD>(startType),
                                  SERVICE_NO_CHANGE, binary.get(), nullptr, nullptr, dependencyNames.c_str(),
                                  serviceAccount(accountName.get()), passwordText.get(), display.get()))
            return lastError();
        if (descriptionText) {
            SERVICE_DESCRIPTIONW info{descriptionText.get()};
            ChangeServiceConfig2W(opened.service.get(), SERVICE_CONFIG_DESCRIPTION, &info);
        }
        return 0;
    });
}
