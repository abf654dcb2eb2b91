// The directory-services object picker for choosing users and groups.
#include <windows.h>

#include <ole2.h>

#include <objsel.h>
#include <sddl.h>

#include "base/ConsoleWindow.h"
#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "natives/NativeRegistration.h"
#include "natives/NativeSupport.h"
#include "natives/OleFunctions.h"
#include "natives/SecurityIds.h"

namespace {

// Shows the system's dialog for choosing users and groups and returns the choice to Java as an
// array of result objects. The exported native finds an owner window, starts COM, and hands over
// to a chain that sets up the picker, runs the dialog, and turns the returned data object into
// Java strings. A null result stands for a cancel as well as for a failure, so the caller cannot
// tell them apart by the value alone. COM must be initialized on the thread before the picker is
// created, and the picker's references must be gone before it is uninitialized.
constexpr CLSID objectPickerClass = {0x17D6CCD8, 0x3B7B, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
constexpr IID objectPickerInterface = {0x0C87E64E, 0x3B7A, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
constexpr char resultClass[] = "com/ferrovane/runtime/installer/platform/win32/ObjectPicker$Result";
constexpr char resultConstructor[] =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";

// The last window in the list wins and the console is only the fallback. The result is null when
// there is neither, which show0 checks.
HWND ownerWindow() {
    HWND console = ownConsoleWindow();
    std::vector<HWND> windows = visibleWindowsOf(GetCurrentProcessId(), console);
    return windows.empty() ? console : windows.back();
}

// show0 fills this by position and every field is a bool, so reordering the fields would swap
// options without a compile error.
struct PickerRequest {
    bool multiple, groups, users, wellKnown, thisComputerOnly;
};

bool initialize(IDsObjectPicker* picker, const PickerRequest& request) {
    DSOP_SCOPE_INIT_INFO scope{};
    scope.cbSize = sizeof scope;
    // flType is a bit mask, so one scope entry can cover several scope types.
    scope.flType = request.thisComputerOnly ? DSOP_SCOPE_TYPE_TARGET_COMPUTER : 0x36F;
    scope.flScope = DSOP_SCOPE_FLAG_DEFAULT_FILTER_USERS | DSOP_SCOPE_FLAG_DEFAULT_FILTER_GROUPS;
    ULONG upLevel = 0, downLevel = 0;
    if (request.groups) {
        upLevel |= 0x3F4;
        downLevel |= DSOP_DOWNLEVEL_FILTER_LOCAL_GROUPS | DSOP_DOWNLEVEL_FILTER_GLOBAL_GROUPS;
    }
    if (request.users) {
        upLevel |= DSOP_FILTER_USERS;
        downLevel |= DSOP_DOWNLEVEL_FILTER_USERS;
    }
    if (request.wellKnown) {
        upLevel |= DSOP_FILTER_WELL_KNOWN_PRINCIPALS;
        // Together with groups, all well-known SIDs are offered; without groups only the three
        // service-type accounts are, since the full set includes group-like identities.
        downLevel |= request.groups ? DSOP_DOWNLEVEL_FILTER_ALL_WELLKNOWN_SIDS
                                    : DSOP_DOWNLEVEL_FILTER_SYSTEM | DSOP_DOWNLEVEL_FILTER_LOCAL_SERVICE |
                                          DSOP_DOWNLEVEL_FILTER_NETWORK_SERVICE;
    }
    scope.FilterFlags.Uplevel.flBothModes = upLevel;
    scope.FilterFlags.flDownlevel = downLevel;
    // selectionArray relies on this being the only attribute asked for: it reads the first fetched
    // variant as the SID.
    PCWSTR attributes[] = {L"objectSID"};
    DSOP_INIT_INFO info{};
    info.cbSize = sizeof info;
    info.cDsScopeInfos = 1;
    info.aDsScopeInfos = &scope;
    info.flOptions = request.multiple ? DSOP_FLAG_MULTISELECT : 0;
    info.cAttributesToFetch = 1;
    info.apwzAttributeNames = attributes;
    return SUCCEEDED(picker->Initialize(&info));
}

// oleaut32 is not imported: only the picker needs it.
const SystemFunction<decltype(&SafeArrayAccessData)> access{L"oleaut32.dll", "SafeArrayAccessData"};
const SystemFunction<decltype(&SafeArrayUnaccessData)> unaccess{L"oleaut32.dll", "SafeArrayUnaccessData"};

// The SID string of a fetched "objectSID" attribute (a byte safe array).
std::wstring fetchedSid(const VARIANT* attribute) {
    // Any other variant type, such as an empty one for an object without the attribute, gives an
    // empty string, which reaches Java as null.
    if (!attribute || attribute->vt != (VT_ARRAY | VT_UI1) || !attribute->parray) return {};
    void* data = nullptr;
    // Both functions are required before the array is locked, since a lock without its counterpart
    // could not be undone.
    if (!access || !unaccess || FAILED(access(attribute->parray, &data))) return {};
    std::wstring sid = sidToString(static_cast<PSID>(data));
    unaccess(attribute->parray);
    return sid;
}

jobjectArray selectionArray(JNIEnv* env, const DS_SELECTION_LIST* list) {
    // A result class the runtime lacks is no selection, not an error of the caller's.
    LocalRef<jclass> cls(env, env->FindClass(resultClass));
    jmethodID constructor = cls ? env->GetMethodID(cls.get(), "<init>", resultConstructor) : nullptr;
    if (!constructor) {
        // A failed lookup leaves a Java exception pending, which would be thrown as soon as the
        // native returned.
        env->ExceptionClear();
        return nullptr;
    }
    LocalRef<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(list->cItems), cls.get(), nullptr));
    if (!array) return nullptr;
    for (ULONG i = 0; i < list->cItems; ++i) {
        const DS_SELECTION& item = list->aDsSelection[i];
        std::wstring sid = list->cFetchedAttributes ? fetchedSid(item.pvarFetchedAttributes) : std::wstring();
        // The order must match the constructor's parameters; all five are strings, so a swap would
        // go unnoticed.
        const wchar_t* texts[] = {item.pwzName, item.pwzADsPath, item.pwzClass, item.pwzUPN,
                                  sid.empty() ? nullptr : sid.c_str()};
        std::vector<LocalRef<jstring>> fields;
        fields.reserve(5);
        for (const wchar_t* text : texts) {
            fields.emplace_back(env, text ? newJavaString(env, text).release() : nullptr);
            // A null text is a legitimate null field; a null reference for a text that exists
            // means the string could not be created.
            if (text && !fields.back()) return nullptr;
        }
        LocalRef<jobject> element(env, env->NewObject(cls.get(), constructor, fields[0].get(), fields[1].get(),
                                                      fields[2].get(), fields[3].get(), fields[4].get()));
        if (!element) return nullptr;
        env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), element.get());
        if (env->ExceptionCheck()) return nullptr;
    }
    // Without the release, the destructor would delete the reference being returned.
    return array.release();
}

jobjectArray readSelection(JNIEnv* env, IDataObject* selection) {
    FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(selection->GetData(&format, &medium))) return nullptr;
    jobjectArray result = nullptr;
    // The list is readable only while the memory is locked, so the Java objects are built before
    // the unlock.
    if (auto* list = static_cast<const DS_SELECTION_LIST*>(GlobalLock(medium.hGlobal))) {
        result = selectionArray(env, list);
        GlobalUnlock(medium.hGlobal);
    }
    ole::releaseStgMedium(&medium);
    return result;
}

// Both COM references are locals here, so they end before show0 uninitializes COM.
jobjectArray pick(JNIEnv* env, HWND owner, const PickerRequest& request) {
    ComRef<IDsObjectPicker> picker;
    if (FAILED(ole::createInstance(objectPickerClass, nullptr, CLSCTX_INPROC_SERVER, objectPickerInterface,
                                   reinterpret_cast<void**>(picker.put()))) ||
        !initialize(picker.get(), request))
        return nullptr;
    ComRef<IDataObject> selection;
    // S_FALSE is a cancel.
    if (picker->InvokeDialog(owner, selection.put()) != S_OK || !selection.get()) return nullptr;
    return readSelection(env, selection.get());
}

}  // namespace

PLATFORM_NATIVE(jobjectArray, ObjectPicker, show0)(JNIEnv* env, jclass, jboolean multiple, jboolean groups,
                                                   jboolean users, jboolean wellKnown, jboolean thisComputerOnly) {
    return nativeBoundary<jobjectArray>(nullptr, [&]() -> jobjectArray {
        if (!convertSidToStringSid) return nullptr;
        HWND owner = ownerWindow();
        if (!owner) {
            writeStandard(STD_OUTPUT_HANDLE, L"could not find window\n");
            return nullptr;
        }
        // CoInitialize also succeeds with S_FALSE when the thread is already initialized, and that
        // call needs its CoUninitialize too; a failed one must not be balanced.
        if (!ole::available() || FAILED(ole::initialize(nullptr))) return nullptr;
        jobjectArray result = pick(env, owner, {multiple != JNI_FALSE, groups != JNI_FALSE, users != JNI_FALSE,
                                                wellKnown != JNI_FALSE, thisComputerOnly != JNI_FALSE});
        ole::uninitialize();
        return result;
    });
}
