// Native of the platform class FileVersion: which of two files carries the
// higher file version.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/SystemLibrary.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"

namespace {

constexpr size_t pathBufferChars = 32768;

enum Comparison : jint { sameVersion = 0, firstHigher = 1, secondHigher = 2, unreadable = 3 };

// From the system directory only: a version.dll beside a downloaded
// installer must never be loaded.
const SystemFunction<DWORD(WINAPI*)(LPCWSTR, LPDWORD)> versionInfoSize{L"version.dll", "GetFileVersionInfoSizeW"};
const SystemFunction<BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID)> versionInfo{L"version.dll", "GetFileVersionInfoW"};
const SystemFunction<BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT)> versionQuery{L"version.dll", "VerQueryValueW"};

// The 64-bit file version of the file's version resource; false when it cannot be read.
bool fileVersion(const wchar_t* path, unsigned long long& version) {
    if (!versionInfoSize || !versionInfo || !versionQuery) return false;
    if (!path || wcslen(path) >= pathBufferChars) return false;
    DWORD ignored = 0;
    DWORD size = versionInfoSize(path, &ignored);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!versionInfo(path, 0, size, block.data())) return false;
    void* fixed = nullptr;
    UINT length = 0;
    if (!versionQuery(block.data(), L"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO)) return false;
    VS_FIXEDFILEINFO info;
    memcpy(&info, fixed, sizeof info);
    version = static_cast<unsigned long long>(info.dwFileVersionMS) << 32 | info.dwFileVersionLS;
    return true;
}

}  // namespace

PLATFORM_NATIVE(jint, FileVersion, compare0)(JNIEnv* env, jclass, jstring first, jstring second) {
    return nativeBoundary<jint>(unreadable, [&]() -> jint {
        std::unique_ptr<wchar_t[]> firstPath, secondPath;
        if (!wideArgument(env, first, firstPath) || !wideArgument(env, second, secondPath)) return unreadable;
        unsigned long long firstVersion = 0, secondVersion = 0;
        if (!fileVersion(firstPath.get(), firstVersion) || !fileVersion(secondPath.get(), secondVersion)) return unreadable;
        if (firstVersion == secondVersion) return sameVersion;
        return firstVersion > secondVersion ? firstHigher : secondHigher;
    });
}
