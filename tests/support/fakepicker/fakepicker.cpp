// fakepicker.dll: an in-process COM server for the directory-services
// object picker's class id, which a test registers for the current user in
// place of Wine's picker (that one shows nothing). Initialize writes what it
// was given as one JSON line to the file FVN_FAKEPICKER_LOG names;
// InvokeDialog answers as FVN_FAKEPICKER_ANSWER says: "select" (two objects,
// each with its objectSID), "cancel" (S_FALSE), else E_FAIL.
#include <windows.h>

#include <ole2.h>

#include <objsel.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

// Serves a COM class whose dialog shows nothing and answers at once. A client gets the global
// factory from DllGetClassObject, has it create a Picker, and calls Initialize, which just keeps
// the pointer. InvokeDialog then logs that info and picks its outcome from an environment variable
// read on that call, so a test can change the answer between dialogs. On "select" it returns a
// Selection, whose GetData builds a new block from the fixed table of objects.
constexpr CLSID pickerClass = {0x17D6CCD8, 0x3B7B, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};
constexpr IID pickerInterface = {0x0C87E64E, 0x3B7A, 0x11D2, {0xB9, 0xE0, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xF7}};

// An unset variable leaves the buffer at its initial empty string, so callers see "" and need no
// separate check.
std::wstring environment(const wchar_t* name) {
    wchar_t value[1024] = L"";
    GetEnvironmentVariableW(name, value, 1024);
    return value;
}

// Gives a quoted JSON string, or the bare literal null for a null pointer, so the log tells a
// missing value from an empty one.
std::string utf8(const wchar_t* text) {
    if (!text) return "null";
    // With -1 as the length, the count includes the terminator: L"VM" gives n = 3, hence a string
    // of n - 1 = 2 characters. The second call writes 3 bytes, the last being the zero that lands
    // on the string's own terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return "\"" + out + "\"";
}

// Builds one JSON object: the top-level fields, the attribute names, then one object per scope.
// Flags are written as decimal numbers, and the owner window just as true or false, since a
// handle's value differs from run to run.
void record(const DSOP_INIT_INFO* info, HWND owner) {
    std::string json = "{\"size\":" + std::to_string(info->cbSize) + ",\"target\":" + utf8(info->pwzTargetComputer) +
                       ",\"options\":" + std::to_string(info->flOptions) + ",\"owner\":" + (owner ? "true" : "false") +
                       ",\"attributes\":[";
    // The comma goes before each element but the first, so an empty array comes out as [].
    for (ULONG i = 0; i < info->cAttributesToFetch; ++i) json += (i ? "," : "") + utf8(info->apwzAttributeNames[i]);
    json += "],\"scopes\":[";
    for (ULONG i = 0; i < info->cDsScopeInfos; ++i) {
        const DSOP_SCOPE_INIT_INFO& s = info->aDsScopeInfos[i];
        json += std::string(i ? "," : "") + "{\"size\":" + std::to_string(s.cbSize) + ",\"type\":" +
                std::to_string(s.flType) + ",\"scope\":" + std::to_string(s.flScope) + ",\"upBoth\":" +
                std::to_string(s.FilterFlags.Uplevel.flBothModes) + ",\"down\":" + std::to_string(s.FilterFlags.flDownlevel) +
                "}";
    }
    json += "]}\n";
    // Append access with OPEN_ALWAYS creates the log on first use and adds to it later, so several
    // dialogs in one test leave several lines in order.
    HANDLE file = CreateFileW(environment(L"FVN_FAKEPICKER_LOG").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, json.data(), static_cast<DWORD>(json.size()), &written, nullptr);
    CloseHandle(file);
}

// One row of the canned answer. A null upn is passed on as a null pointer, as for the group below.
struct Chosen {
    const wchar_t* name;
    const wchar_t* path;
    const wchar_t* cls;
    const wchar_t* upn;
    const wchar_t* sid;
};
const Chosen chosen[] = {
    {L"Administrators", L"WinNT://VM/Administrators", L"group", nullptr, L"S-1-5-32-544"},
    {L"fvnuser", L"WinNT://VM/fvnuser", L"user", L"fvnuser@example.test", L"S-1-5-21-0-0-0-1077"},
};

// The selection list in one fixed global block, strings and attribute
// values behind the list, as the real picker hands it out.
HGLOBAL selectionList() {
    size_t count = sizeof chosen / sizeof chosen[0];
    // Room for the header, the items, one VARIANT per item, and 4096 bytes (2048 wide characters)
    // for all strings with their terminators. The copy below does no bounds check, so longer or
    // additional rows in the table must still fit.
    size_t size = sizeof(DS_SELECTION_LIST) + count * (sizeof(DS_SELECTION) + sizeof(VARIANT)) + 4096;
    // With GMEM_FIXED the handle is the memory address itself, which is why it can be cast without
    // GlobalLock. Zeroing leaves the fields not set below at 0.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
    auto* list = static_cast<DS_SELECTION_LIST*>(block);
    list->cItems = static_cast<ULONG>(count);
    list->cFetchedAttributes = 1;
    // The VARIANTs start after the space counted for the items, and the text starts right after
    // the last VARIANT.
    auto* variants = reinterpret_cast<VARIANT*>(reinterpret_cast<BYTE*>(list) + sizeof(DS_SELECTION_LIST) +
                                                count * sizeof(DS_SELECTION));
    auto* text = reinterpret_cast<wchar_t*>(variants + count);
    // Appends a string at the text cursor, moves the cursor past its terminator and returns where
    // the copy starts. Null stays null and takes no room.
    auto copy = [&](const wchar_t* value) -> PWSTR {
        if (!value) return nullptr;
        PWSTR start = text;
        wcscpy(text, value);
        text += wcslen(value) + 1;
        return start;
    };
    for (size_t i = 0; i < count; ++i) {
        DS_SELECTION& item = list->aDsSelection[i];
        item.pwzName = copy(chosen[i].name);
        item.pwzADsPath = copy(chosen[i].path);
        item.pwzClass = copy(chosen[i].cls);
        item.pwzUPN = copy(chosen[i].upn);
        item.pvarFetchedAttributes = &variants[i];
        PSID sid = nullptr;
        ConvertStringSidToSidW(chosen[i].sid, &sid);
        // The attribute holds the binary SID, not its text. Its length is 8 bytes plus 4 per
        // sub-authority: S-1-5-32-544 has two, so 16 bytes; S-1-5-21-0-0-0-1077 has five, so 28.
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, GetLengthSid(sid));
        void* data = nullptr;
        SafeArrayAccessData(bytes, &data);
        memcpy(data, sid, GetLengthSid(sid));
        SafeArrayUnaccessData(bytes);
        // ConvertStringSidToSidW allocates with LocalAlloc, so the SID is freed here, after its
        // bytes have been copied.
        LocalFree(sid);
        // The VARIANT lies in the block but its array is a separate allocation, so the array must
        // not be destroyed here: the receiver reads it through parray.
        variants[i].vt = VT_ARRAY | VT_UI1;
        variants[i].parray = bytes;
    }
    return block;
}

// IUnknown of an object with one interface, counting its references.
template <typename Interface, const IID& interfaceId>
class ComObject : public Interface {
public:
    // Release deletes through this base class, so the destructor has to be virtual to reach the
    // derived object.
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // COM requires the out pointer to be null on failure; the comma expression sets it and
        // then yields the error code.
        if (iid != IID_IUnknown && iid != interfaceId) return *out = nullptr, E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }

private:
    // Starts at 1 for whoever creates the object, so a new object can be handed out without an
    // AddRef.
    ULONG refs_ = 1;
};

class Selection final : public ComObject<IDataObject, IID_IDataObject> {
public:
    // Accepts one format, with TYMED_HGLOBAL as the sole medium asked for. Registering a format
    // name again returns the same id, so the comparison holds across modules. Each call builds a
    // fresh block, and the null pUnkForRelease leaves freeing it to the caller.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format->cfFormat != RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST) || format->tymed != TYMED_HGLOBAL)
            return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = selectionList();
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

class Picker final : public ComObject<IDsObjectPicker, pickerInterface> {
public:
    // Keeps the pointer without copying. The log line is written in InvokeDialog, where the owner
    // window is known too.
    HRESULT STDMETHODCALLTYPE Initialize(PDSOP_INIT_INFO info) override {
        info_ = info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InvokeDialog(HWND owner, IDataObject** selection) override {
        // The caller's init info lives until the dialog has been shown.
        if (info_) record(info_, owner);
        std::wstring answer = environment(L"FVN_FAKEPICKER_ANSWER");
        *selection = nullptr;
        // S_FALSE is a success code, so a caller has to compare with S_OK or look at the null
        // selection to notice a cancel.
        if (answer == L"cancel") return S_FALSE;
        // An unset variable ends here as well, since it reads as an empty string.
        if (answer != L"select") return E_FAIL;
        *selection = new Selection();
        // The caller takes over the single reference the Selection was created with.
        return S_OK;
    }

private:
    PDSOP_INIT_INFO info_ = nullptr;
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return *out = nullptr, E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    // The factory is a global that is not deleted by reference counting, so both counts are
    // constants.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new Picker holds one reference of its own. QueryInterface adds the caller's, and
        // Release drops the first; if the interface was refused, that same Release deletes the
        // Picker.
        auto* picker = new Picker();
        HRESULT result = picker->QueryInterface(iid, out);
        picker->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
Factory factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID cls, REFIID iid, void** out) {
    if (cls != pickerClass) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

// Refusing to unload keeps the code and the global factory in place for pointers clients may still
// hold.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
