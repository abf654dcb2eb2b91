// Natives of the platform class FolderInfo: special folders, a value of the
// system's CurrentVersion key, the Windows and system directories, drive
// types, and the short and universal forms of a path.
#include <windows.h>

#include <shlobj.h>
#include <winnetwk.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/SystemLibrary.h"
#include "base/TextFormat.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/OleFunctions.h"

namespace {

// The longest path Windows allows, 32767 characters, and its terminator. A returned length equal
// to this or above means that the text did not fit.
constexpr UINT pathBufferChars = 32767 + 1;
// In bytes, not characters. A registry value that is larger makes the query fail, and the native
// then returns null.
constexpr DWORD registryBufferBytes = 32767;
constexpr DWORD universalBufferBytes = 65534;
// Codes up to here go through the numbered folders, those above it through the known-folder ids.
constexpr jint lastFolderNumberCode = 1000;

// One row of the table below, where the row for a code sits at index code - 1. Folders without a
// shared form, such as SendTo and Fonts, carry the same number twice.
struct FolderNumbers {
    int currentUser;
    int allUsers;
};

// Codes 1 to 11; every other code up to 1000 is the desktop.
constexpr FolderNumbers folderNumbers[] = {
    {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY},
    {CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU},
    {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS},
    {CSIDL_STARTUP, CSIDL_COMMON_STARTUP},
    {CSIDL_SENDTO, CSIDL_SENDTO},
    {CSIDL_FONTS, CSIDL_FONTS},
    {CSIDL_APPDATA, CSIDL_COMMON_APPDATA},
    {CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS},
    {CSIDL_TEMPLATES, CSIDL_COMMON_TEMPLATES},
    {CSIDL_FAVORITES, CSIDL_COMMON_FAVORITES},
    {CSIDL_LOCAL_APPDATA, CSIDL_LOCAL_APPDATA},
};

// Code 3 with allUsers reads row 2 and gives CSIDL_COMMON_PROGRAMS. Codes of 0 or less and those
// past the table give the desktop and do not index it.
int folderNumber(jint code, bool allUsers) {
    if (code < 1 || code > static_cast<jint>(std::size(folderNumbers))) return CSIDL_DESKTOP;
    const FolderNumbers& numbers = folderNumbers[code - 1];
    return allUsers ? numbers.allUsers : numbers.currentUser;
}

const GUID downloadsFolder = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const GUID userProgramFilesFolder = {0x5CD7AEE2, 0x2219, 0x4A67, {0xB8, 0x5D, 0x6C, 0x9C, 0xE1, 0x56, 0x60, 0xCB}};
const GUID userProgramFilesCommonFolder = {0xBCBD3057, 0xCA5C, 0x4622, {0xB4, 0x2D, 0xBC, 0x56, 0xDB, 0x0A, 0xE5, 0x16}};
const GUID profileFolder = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};

// Called only for codes above 1000. Each code other than 1001 to 1003 gives the profile folder, so
// a new code needs its own case.
const GUID& knownFolder(jint code) {
    switch (code) {
    case 1001: return downloadsFolder;
    case 1002: return userProgramFilesFolder;
    case 1003: return userProgramFilesCommonFolder;
    default: return profileFolder;
    }
}

const SystemFunction<HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR)> folderPath{L"shell32.dll", "SHGetFolderPathW"};
// The known-folder function and mpr's exist from Vista and with networking only.
const SystemFunction<HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*)> knownFolderPath{L"shell32.dll",
                                                                                         "SHGetKnownFolderPath"};
const SystemFunction<DWORD(WINAPI*)(LPCWSTR, DWORD, LPVOID, LPDWORD)> universalName{L"mpr.dll",
                                                                                  "WNetGetUniversalNameW"};
// The shared directory on a multi-user server; newer than Windows 2000.
const SystemFunction<UINT(WINAPI*)(LPWSTR, UINT)> systemWindowsDirectory{L"kernel32.dll",
                                                                       "GetSystemWindowsDirectoryW"};

// The text a path call wrote into its buffer; null when it failed or did not fit.
jstring pathResult(JNIEnv* env, const std::wstring& buffer, UINT length) {
    // The system's path calls return 0 on failure, and the size they need when the buffer is too
    // small; neither is the length of a text.
    if (length == 0 || length >= pathBufferChars) return nullptr;
    return newJavaString(env, buffer.substr(0, length)).release();
}

jstring folderByNumber(JNIEnv* env, jint code, bool allUsers) {
    if (!folderPath) return nullptr;
    // The call is not told the buffer's size and expects room for at least MAX_PATH characters,
    // which this far exceeds.
    std::wstring buffer(pathBufferChars, L'\0');
    // The create flag makes the system create a folder that does not exist yet, so this query can
    // change the disk.
    if (FAILED(folderPath(nullptr, folderNumber(code, allUsers) | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, &buffer[0])))
        return nullptr;
    // No length is returned, so the text is taken up to its terminator.
    return newJavaString(env, buffer.c_str()).release();
}

// Unlike folderByNumber this passes no flags, so a missing folder is not created and the call
// fails, giving null.
jstring folderById(JNIEnv* env, jint code) {
    if (!knownFolderPath) return nullptr;
    // The system allocates the path and leaves it to the caller to free, which this owner is there
    // for.
    ole::TaskMemory<PWSTR> path;
    HRESULT result = knownFolderPath(knownFolder(code), 0, nullptr, path.put());
    std::wstring text = SUCCEEDED(result) && path ? path.get() : L"";
    return SUCCEEDED(result) ? newJavaString(env, text).release() : nullptr;
}

}  // namespace

PLATFORM_NATIVE(jstring, FolderInfo, getSpecialFolder0)(JNIEnv* env, jclass, jint code, jboolean allUsers) {
    return nativeBoundary<jstring>(nullptr, [&] {
        // For the codes above the limit allUsers has no effect, since the known-folder ids have no
        // second form.
        return code <= lastFolderNumberCode ? folderByNumber(env, code, allUsers != JNI_FALSE) : folderById(env, code);
    });
}

PLATFORM_NATIVE(jstring, FolderInfo, getPathFromRegistry0)(JNIEnv* env, jclass, jstring name) {
    return nativeBoundary<jstring>(nullptr, [&]() -> jstring {
        std::unique_ptr<wchar_t[]> valueName;
        // A null name would read the key's default value.
        if (!name || !wideArgument(env, name, valueName)) return nullptr;
        // No registry view is requested, so on 64-bit Windows a 32-bit process reads the 32-bit
        // copy of this key.
        RegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                          key.put()) != ERROR_SUCCESS)
            return nullptr;
        std::vector<BYTE> data(registryBufferBytes);
        // Holds the capacity going in and the number of bytes stored coming out.
        DWORD size = registryBufferBytes;
        if (RegQueryValueExW(key.get(), valueName.get(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
            return nullptr;
        // The text up to its terminator, or all of it when stored without one.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        // Without a terminator find gives npos, and substr then keeps the whole text.
        return newJavaString(env, text.substr(0, text.find(L'\0'))).release();
    });
}

PLATFORM_NATIVE(jstring, FolderInfo, getWindowsDirectory0)(JNIEnv* env, jclass) {
    return nativeBoundary<jstring>(nullptr, [&] {
        std::wstring buffer(pathBufferChars, L'\0');
        // Asked first because on a multi-user server GetWindowsDirectoryW may name a directory
        // private to the user.
        UINT length = systemWindowsDirectory ? systemWindowsDirectory(&buffer[0], pathBufferChars) : 0;
        // A missing function, a failure and a text that did not fit all lead to the older call.
        if (length == 0 || length >= pathBufferChars) length = GetWindowsDirectoryW(&buffer[0], pathBufferChars);
        return pathResult(env, buffer, length);
    });
}

PLATFORM_NATIVE(jstring, FolderInfo, getSystemDirectory0)(JNIEnv* env, jclass) {
    return nativeBoundary<jstring>(nullptr, [&] {
        std::wstring buffer(pathBufferChars, L'\0');
        return pathResult(env, buffer, GetSystemDirectoryW(&buffer[0], pathBufferChars));
    });
}

PLATFORM_NATIVE(jint, FolderInfo, getDriveType0)(JNIEnv* env, jclass, jstring root) {
    return nativeBoundary<jint>(DRIVE_UNKNOWN, [&]() -> jint {
        // The system would answer for the current directory's drive.
        if (!root) return DRIVE_NO_ROOT_DIR;
        std::unique_ptr<wchar_t[]> rootPath;
        if (!wideArgument(env, root, rootPath)) return DRIVE_UNKNOWN;
        // The system's DRIVE_ number is passed to Java unchanged.
        return static_cast<jint>(GetDriveTypeW(rootPath.get()));
    });
}

// The caller gets its own path object back whenever no short form can be had, for instance when
// the file does not exist.
PLATFORM_NATIVE(jstring, FolderInfo, getShortPathName0)(JNIEnv* env, jclass, jstring path) {
    return nativeBoundary<jstring>(path, [&]() -> jstring {
        std::unique_ptr<wchar_t[]> longPath;
        if (!wideArgument(env, path, longPath) || !longPath) return path;
        std::wstring buffer(pathBufferChars, L'\0');
        DWORD length = GetShortPathNameW(longPath.get(), &buffer[0], pathBufferChars);
        if (length == 0 || length >= pathBufferChars) return path;
        jstring shortPath = newJavaString(env, buffer.substr(0, length)).release();
        return shortPath ? shortPath : path;
    });
}

// There are three kinds of result: the universal name, the unchanged path when no conversion could
// be tried, and ";" with the system's error number when it was refused. A null path gives ";87".
PLATFORM_NATIVE(jstring, FolderInfo, getUniversalPathName0)(JNIEnv* env, jclass, jstring path) {
    return nativeBoundary<jstring>(path, [&]() -> jstring {
        std::unique_ptr<wchar_t[]> localPath;
        if (!path) return newJavaString(env, formatText(L";%d", static_cast<int>(ERROR_INVALID_PARAMETER))).release();
        if (!wideArgument(env, path, localPath)) return path;
        if (!universalName) return path;
        std::vector<BYTE> buffer(universalBufferBytes);
        DWORD size = universalBufferBytes;
        // UNIVERSAL_NAME_INFO_LEVEL decides the structure written to the buffer and must match the
        // cast below.
        DWORD result = universalName(localPath.get(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
        if (result != NO_ERROR) return newJavaString(env, formatText(L";%d", static_cast<int>(result))).release();
        // The structure's name pointer leads into the same buffer, so buffer must live until the
        // Java string is made.
        const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
        return newJavaString(env, info->lpUniversalName ? info->lpUniversalName : L"").release();
    });
}
