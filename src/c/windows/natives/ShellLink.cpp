// Natives of the platform class ShellLink: shortcut files through the
// shell's link object, notices to the shell about new items and changed
// folders, and COM on the calling thread.
#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <string>

#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/OleFunctions.h"

namespace {

const CLSID shellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID shellLinkWideInterface = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID shellLinkAnsiInterface = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID persistFileInterface = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID dataListInterface = {0x45E2B4AE, 0xB1C3, 0x11D0, {0xB9, 0x2F, 0x00, 0xA0, 0xC9, 0x03, 0x12, 0xE1}};

// A text argument of a link setter: absent (null), or the text.
template <typename Char>
struct LinkText {
    bool present = false;
    std::basic_string<Char> text;
    const Char* get() const { return present ? text.c_str() : nullptr; }
};

bool readText(JNIEnv* env, jstring value, LinkText<wchar_t>& out) {
    std::unique_ptr<wchar_t[]> wide;
    if (!wideArgument(env, value, wide)) return false;
    out.present = wide != nullptr;
    out.text = wide ? wide.get() : L"";
    return true;
}

// An ANSI text whose terminating zero is part of the array; the copy stops
// at the first zero or at the array's end, so an array without one is
// never read beyond.
bool readText(JNIEnv* env, jbyteArray value, LinkText<char>& out) {
    std::string bytes;
    if (!javaByteArray(env, value, bytes.max_size(), bytes)) return false;
    out.present = value != nullptr;
    out.text = bytes.substr(0, bytes.find('\0'));
    return true;
}

// Sets the link's texts in order, each read just before its setter; the
// setters' results do not count. False when an argument cannot be read.
template <typename Char, typename Link, typename JavaText>
bool setLinkTexts(JNIEnv* env, Link* link, JavaText target, JavaText workingDirectory, JavaText iconFile,
                  JavaText arguments, JavaText description) {
    LinkText<Char> text;
    if (!readText(env, target, text)) return false;
    link->SetPath(text.get());
    if (!readText(env, workingDirectory, text)) return false;
    link->SetWorkingDirectory(text.get());
    if (iconFile) {
        if (!readText(env, iconFile, text)) return false;
        link->SetIconLocation(text.get(), 0);
    }
    if (arguments) {
        if (!readText(env, arguments, text)) return false;
        link->SetArguments(text.get());
    }
    if (description) {
        if (!readText(env, description, text)) return false;
        link->SetDescription(text.get());
    }
    return true;
}

// A shortcut file from a new link object whose texts setTexts fills in;
// true when it was saved.
template <typename Link, typename SetTexts>
bool createShortcut(JNIEnv* env, const IID& linkInterface, jstring shortcutFile, bool runAsAdministrator,
                    SetTexts setTexts) {
    ComRef<Link> link;
    // Fails too when COM was not initialised on this thread.
    if (!ole::createInstance || FAILED(ole::createInstance(shellLinkClass, nullptr, CLSCTX_INPROC_SERVER, linkInterface,
                                                           reinterpret_cast<void**>(link.put()))))
        return false;
    if (!setTexts(link.get())) return false;
    ComRef<IPersistFile> persistFile;
    if (FAILED(link->QueryInterface(persistFileInterface, reinterpret_cast<void**>(persistFile.put())))) return false;
    std::unique_ptr<wchar_t[]> path;
    if (!wideArgument(env, shortcutFile, path)) return false;
    if (runAsAdministrator) {
        ComRef<IShellLinkDataList> dataList;
        if (FAILED(link->QueryInterface(dataListInterface, reinterpret_cast<void**>(dataList.put())))) return false;
        DWORD flags = 0;
        if (FAILED(dataList->GetFlags(&flags)) || FAILED(dataList->SetFlags(flags | SLDF_RUNAS_USER))) return false;
    }
    return SUCCEEDED(persistFile->Save(path.get(), TRUE));
}

// A path in UTF-16LE whose terminating zero is part of the array, copied
// up to that zero (or the array's end).
bool widePathBytes(JNIEnv* env, jbyteArray array, std::wstring& path) {
    std::string bytes;
    if (!javaByteArray(env, array, bytes.max_size(), bytes)) return false;
    path.assign(bytes.size() / sizeof(wchar_t), L'\0');
    memcpy(&path[0], bytes.data(), path.size() * sizeof(wchar_t));
    path.resize(path.find(L'\0') == std::wstring::npos ? path.size() : path.find(L'\0'));
    return true;
}

}  // namespace

PLATFORM_NATIVE(jboolean, ShellLink, initialize0)(JNIEnv*, jclass) {
    return nativeBoundary<jboolean>(JNI_TRUE, [] {
        if (ole::initialize) ole::initialize(nullptr);  // S_FALSE on a second call: fine
        return JNI_TRUE;
    });
}

PLATFORM_NATIVE(jboolean, ShellLink, uninitialize)(JNIEnv*, jclass) {
    return nativeBoundary<jboolean>(JNI_TRUE, [] {
        if (ole::uninitialize) ole::uninitialize();
        return JNI_TRUE;
    });
}

PLATFORM_NATIVE(jboolean, ShellLink, createWide0)
(JNIEnv* env, jclass, jstring shortcutFile, jstring target, jstring workingDirectory, jstring iconFile, jstring arguments,
 jboolean runAsAdministrator, jstring description, jint showCommand) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&] {
        // The shell reads these three without a null check.
        if (!shortcutFile || !target || !workingDirectory) return JNI_FALSE;
        bool saved = createShortcut<IShellLinkW>(env, shellLinkWideInterface, shortcutFile, runAsAdministrator,
                                                 [&](IShellLinkW* link) {
            if (!setLinkTexts<wchar_t>(env, link, target, workingDirectory, iconFile, arguments, description)) return false;
            link->SetShowCmd(showCommand);
            return true;
        });
        return saved ? JNI_TRUE : JNI_FALSE;
    });
}

// The older variant with ANSI texts; exported, never registered.
PLATFORM_NATIVE(jboolean, ShellLink, create0)
(JNIEnv* env, jclass, jstring shortcutFile, jbyteArray target, jbyteArray workingDirectory, jbyteArray iconFile,
 jbyteArray arguments, jboolean runAsAdministrator, jbyteArray description) {
    return nativeBoundary<jboolean>(JNI_FALSE, [&] {
        if (!shortcutFile || !target || !workingDirectory) return JNI_FALSE;
        bool saved = createShortcut<IShellLinkA>(env, shellLinkAnsiInterface, shortcutFile, runAsAdministrator,
                                                 [&](IShellLinkA* link) {
            return setLinkTexts<char>(env, link, target, workingDirectory, iconFile, arguments, description);
        });
        return saved ? JNI_TRUE : JNI_FALSE;
    });
}

PLATFORM_NATIVE(jboolean, ShellLink, changeNotify0)(JNIEnv* env, jclass, jbyteArray createdItem, jbyteArray changedDirectory) {
    return nativeBoundary<jboolean>(JNI_TRUE, [&] {
        std::wstring path;
        if (createdItem && widePathBytes(env, createdItem, path))
            shellChangeNotify(SHCNE_CREATE, SHCNF_PATHW, path.c_str(), nullptr);
        if (!env->ExceptionCheck() && changedDirectory && widePathBytes(env, changedDirectory, path))
            shellChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
        return JNI_TRUE;
    });
}
