// The system's common item dialog for opening and saving files, with
// optional check boxes.
#include <windows.h>

#include <shobjidl.h>

#include "base/SystemLibrary.h"
#include "base/WinHandles.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"
#include "natives/OleFunctions.h"

namespace {

constexpr CLSID fileOpenDialogClass = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
constexpr IID fileOpenDialogInterface = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
constexpr CLSID fileSaveDialogClass = {0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};
constexpr IID fileDialogInterface = {0x42F85136, 0xDB7E, 0x439C, {0x85, 0xF1, 0xE4, 0x07, 0x5D, 0x13, 0x5F, 0xC8}};
constexpr IID customizeInterface = {0xE6FDD21A, 0x163F, 0x4975, {0x9C, 0x8C, 0xA6, 0x9F, 0x1B, 0xA3, 0x70, 0x34}};
constexpr IID shellItemInterface = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
constexpr IID shellItemArrayInterface = {0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};

// The group shares one id space with its check buttons, which count up from 1, so its id lies far
// above theirs.
constexpr DWORD optionsGroupId = 100000;

// shell32 of older systems has neither.
const SystemFunction<HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**)> createItem{L"shell32.dll",
                                                                                   "SHCreateItemFromParsingName"};
// Needed for saving only: that dialog yields a single item, which this wraps so that both modes
// end in an item array.
const SystemFunction<HRESULT(WINAPI*)(IShellItem*, REFIID, void**)> createItemArray{
    L"shell32.dll", "SHCreateShellItemArrayFromShellItem"};

// Must have succeeded before showDialog, which calls both functions without testing them.
bool bindShellFunctions() { return createItem && createItemArray; }

// The texts of a Java string array (null elements stay null); false when
// the VM failed.
bool arrayTexts(JNIEnv* env, jobjectArray array, std::vector<std::unique_ptr<wchar_t[]>>& texts) {
    // A null array counts as an empty one and succeeds.
    jsize count = array ? env->GetArrayLength(array) : 0;
    for (jsize i = 0; i < count; ++i) {
        // Released on each round, so that a long array does not pile up local references.
        LocalRef<jstring> element(env, static_cast<jstring>(env->GetObjectArrayElement(array, i)));
        if (env->ExceptionCheck()) return false;
        // Null elements are appended too: filter names pair with patterns, and labels with states,
        // by index.
        texts.push_back(javaStringToWide(env, element.get()));
        if (env->ExceptionCheck()) return false;
    }
    return true;
}

// The elements of the caller's check-box states, written back when released.
class BooleanElements {
public:
    // With a null array, or when the VM cannot supply the elements, the length is 0: get then
    // answers false and set does nothing. The length is worked out from elements_, so elements_
    // has to stay declared before length_.
    BooleanElements(JNIEnv* env, jbooleanArray array)
        : env_(env), array_(array), elements_(array ? env->GetBooleanArrayElements(array, nullptr) : nullptr),
          length_(elements_ ? env->GetArrayLength(array) : 0) {}
    // A copy would release the same elements a second time.
    BooleanElements(const BooleanElements&) = delete;
    BooleanElements& operator=(const BooleanElements&) = delete;
    ~BooleanElements() {
        // Mode 0 copies the elements back into the Java array and frees them.
        if (elements_) env_->ReleaseBooleanArrayElements(array_, elements_, 0);
    }
    bool get(jsize i) const { return i < length_ && elements_[i]; }
    void set(jsize i, bool value) {
        if (i < length_) elements_[i] = value ? JNI_TRUE : JNI_FALSE;
    }

private:
    JNIEnv* env_;
    jbooleanArray array_;
    jboolean* elements_;
    jsize length_;
};

// What one dialog is to show. The pointers and the label reference are borrowed from
// displayDialog0's locals, which must live until showDialog returns. A null text leaves the
// dialog's own setting in place.
struct DialogRequest {
    HWND owner;
    const wchar_t* title;
    const wchar_t* okLabel;
    const wchar_t* folder;
    const wchar_t* fileName;
    DWORD setOptions, clearOptions;
    bool save;
    const wchar_t* defaultExtension;
    std::vector<COMDLG_FILTERSPEC> filters;
    // Counts from 0; a negative value leaves the choice of filter to the dialog.
    jint filterIndex;
    const std::vector<std::unique_ptr<wchar_t[]>>& checkLabels;
};

// Leaves customize empty when there are no labels or the dialog cannot be customised; showDialog
// takes that as the sign that no states are to be read back.
void addCheckBoxes(IFileDialog* dialog, const DialogRequest& request, const BooleanElements& states,
                   ComRef<IFileDialogCustomize>& customize) {
    if (request.checkLabels.empty() ||
        FAILED(dialog->QueryInterface(customizeInterface, reinterpret_cast<void**>(customize.put()))))
        return;
    // A single box stands alone, without the group heading.
    bool grouped = request.checkLabels.size() > 1;
    if (grouped) customize->StartVisualGroup(optionsGroupId, L"Options:");
    for (size_t i = 0; i < request.checkLabels.size(); ++i) {
        const wchar_t* label = request.checkLabels[i] ? request.checkLabels[i].get() : L"";
        // Ids are the index plus 1, so label 0 becomes control 1. showDialog reads the states back
        // by the same sum. A label without a state in the caller's array starts unchecked.
        customize->AddCheckButton(static_cast<DWORD>(i + 1), label, states.get(static_cast<jsize>(i)));
    }
    if (grouped) customize->EndVisualGroup();
}

void configure(IFileDialog* dialog, const DialogRequest& request) {
    FILEOPENDIALOGOPTIONS options = 0;
    // The caller's bits are added to the dialog's defaults and then the cleared ones removed, so a
    // bit in both masks ends up off: defaults 0x800, set 0x208 and clear 0x8 give 0xA00. If the
    // defaults cannot be read, the options stay untouched.
    if (SUCCEEDED(dialog->GetOptions(&options)))
        dialog->SetOptions((options | request.setOptions) & ~request.clearOptions);
    if (!request.filters.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(request.filters.size()), request.filters.data());
        // The dialog counts file types from 1, so index 0 selects type 1.
        if (request.filterIndex >= 0) dialog->SetFileTypeIndex(static_cast<UINT>(request.filterIndex) + 1);
    }
}

void setTexts(IFileDialog* dialog, const DialogRequest& request) {
    if (request.defaultExtension) dialog->SetDefaultExtension(request.defaultExtension);
    if (request.title) dialog->SetTitle(request.title);
    if (request.okLabel) dialog->SetOkButtonLabel(request.okLabel);
    // Drops what the dialog remembered from earlier uses, such as the last folder. It comes before
    // SetFolder and SetFileName so that the request's own values are set afterwards.
    dialog->ClearClientData();
    if (request.folder) {
        ComRef<IShellItem> folder;
        // A folder the shell cannot resolve, such as one that does not exist, is passed over and
        // the dialog opens wherever it would by default.
        if (SUCCEEDED(createItem(request.folder, nullptr, shellItemInterface,
                                 reinterpret_cast<void**>(folder.put()))))
            dialog->SetFolder(folder.get());
    }
    if (request.fileName) dialog->SetFileName(request.fileName);
}

// Shows the dialog; the chosen items, or none when cancelled or failed.
void showDialog(const DialogRequest& request, BooleanElements& states, ComRef<IShellItemArray>& items) {
    ComRef<IFileDialog> dialog;
    const CLSID& dialogClass = request.save ? fileSaveDialogClass : fileOpenDialogClass;
    // The open dialog is asked for its own interface, since only that one has GetResults for
    // several items.
    const IID& dialogInterface = request.save ? fileDialogInterface : fileOpenDialogInterface;
    if (FAILED(ole::createInstance(dialogClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, dialogInterface,
                                   reinterpret_cast<void**>(dialog.put()))))
        return;
    configure(dialog.get(), request);
    ComRef<IFileDialogCustomize> customize;
    addCheckBoxes(dialog.get(), request, states, customize);
    setTexts(dialog.get(), request);
    // Blocks until the user is done. Cancelling is reported as a failure code too, so the caller's
    // check states stay as they were and items stays empty.
    if (FAILED(dialog->Show(request.owner))) return;
    if (customize.get())
        for (size_t i = 0; i < request.checkLabels.size(); ++i) {
            BOOL checked = FALSE;
            // A state that cannot be read keeps the value the caller passed in.
            if (SUCCEEDED(customize->GetCheckButtonState(static_cast<DWORD>(i + 1), &checked)))
                states.set(static_cast<jsize>(i), checked != FALSE);
        }
    if (request.save) {
        ComRef<IShellItem> item;
        if (SUCCEEDED(dialog->GetResult(item.put())))
            createItemArray(item.get(), shellItemArrayInterface, reinterpret_cast<void**>(items.put()));
    } else {
        // The cast holds because this branch is reached only when the object was created through
        // fileOpenDialogInterface.
        static_cast<IFileOpenDialog*>(dialog.get())->GetResults(items.put());
    }
}

// Each path keeps its item's index, and an item without a file system path leaves a null there:
// three items whose second is purely virtual give first, null, third. A null array means that the
// count could not be read or the VM failed.
jobjectArray chosenPaths(JNIEnv* env, IShellItemArray* items) {
    DWORD count = 0;
    if (FAILED(items->GetCount(&count))) return nullptr;
    LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass) return nullptr;
    LocalRef<jobjectArray> paths(env, env->NewObjectArray(static_cast<jsize>(count), stringClass.get(), nullptr));
    if (!paths) return nullptr;
    for (DWORD i = 0; i < count; ++i) {
        ComRef<IShellItem> item;
        ole::TaskMemory<LPWSTR> name;
        if (FAILED(items->GetItemAt(i, item.put())) || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, name.put())))
            continue;
        std::wstring path = name ? name.get() : L"";
        if (path.empty()) continue;
        LocalRef<jstring> text = newJavaString(env, path);
        if (!text) return nullptr;
        env->SetObjectArrayElement(paths.get(), static_cast<jsize>(i), text.get());
        if (env->ExceptionCheck()) return nullptr;
    }
    return paths.release();
}

}  // namespace

PLATFORM_NATIVE(void, VistaFileChooser, initialize0)(JNIEnv*, jclass) {
    nativeBoundary([&] {
        // COM belongs to the thread, so this has to run on the thread that later shows the dialog.
        if (ole::available()) ole::initialize(nullptr);
    });
}

PLATFORM_NATIVE(jobjectArray, VistaFileChooser, displayDialog0)(JNIEnv* env, jclass, jlong owner, jstring title,
                                                                 jstring okLabel, jstring folder, jstring fileName,
                                                                 jint setOptions, jint clearOptions, jboolean save,
                                                                 jstring defaultExtension, jobjectArray filterNames,
                                                                 jobjectArray filterPatterns, jint filterIndex,
                                                                 jobjectArray checkLabels, jbooleanArray checkStates) {
    return nativeBoundary<jobjectArray>(nullptr, [&]() -> jobjectArray {
        // These own the texts that the request only points to, as do the three vectors below.
        std::unique_ptr<wchar_t[]> titleText, okText, folderText, fileText, extensionText;
        if (!wideArguments(env, {{title, &titleText},
                                     {okLabel, &okText},
                                     {folder, &folderText},
                                     {fileName, &fileText},
                                     {defaultExtension, &extensionText}}))
            return nullptr;
        std::vector<std::unique_ptr<wchar_t[]>> names, patterns, labels;
        if (!arrayTexts(env, filterNames, names) || !arrayTexts(env, filterPatterns, patterns) ||
            !arrayTexts(env, checkLabels, labels))
            return nullptr;
        // Window handles carry just 32 significant bits, also in 64-bit processes, so the upper
        // half of the Java long is dropped; a sign-extended value gives the same handle.
        DialogRequest request{reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<DWORD>(owner))),
                              titleText.get(), okText.get(), folderText.get(), fileText.get(),
                              static_cast<DWORD>(setOptions), static_cast<DWORD>(clearOptions), save != JNI_FALSE,
                              extensionText.get(), {}, filterIndex, labels};
        // The names decide how many filters there are; a missing or null pattern becomes an empty
        // text.
        for (size_t i = 0; i < names.size(); ++i)
            request.filters.push_back({names[i] ? names[i].get() : L"",
                                       i < patterns.size() && patterns[i] ? patterns[i].get() : L""});
        ComRef<IShellItemArray> items;
        {
            // The block ends the life of states before chosenPaths runs, so the check states are
            // back in the Java array before the result is built.
            BooleanElements states(env, checkStates);
            if (env->ExceptionCheck()) return nullptr;
            // Tested before showDialog, which uses the shell and COM functions unconditionally.
            if (!bindShellFunctions() || !ole::available()) return nullptr;
            showDialog(request, states, items);
        }
        // Null stands for a cancelled dialog as well as for one that could not be shown.
        return items.get() ? chosenPaths(env, items.get()) : nullptr;
    });
}
