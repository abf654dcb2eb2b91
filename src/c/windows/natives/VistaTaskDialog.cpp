// The system's task dialog: a message with custom buttons, an icon and a
// verification check box.
#include <windows.h>

#include <commctrl.h>

#include "base/SystemLibrary.h"
#include "natives/JavaValues.h"
#include "natives/NativeRegistration.h"

// The structure is packed without padding, and the system checks cbSize, so other packing settings
// would make the call fail.
static_assert(sizeof(TASKDIALOGCONFIG) == (sizeof(void*) == 8 ? 160 : 96), "the system's packed layout");

namespace {

// Button ids start above 100 to keep clear of the system's own, such as IDOK (1) and IDCANCEL (2).
constexpr int firstButtonId = 101;
constexpr jint closedWithoutButton = 1000;

// Only the version 6 common controls have it.
const SystemFunction<HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*)> taskDialog{fromCommonControls,
                                                                                          "TaskDialogIndirect"};

// Lives on show0's stack, which is enough because the dialog call returns only after the dialog
// has closed.
struct Placement {
    HWND owner;
    int timerTicks;
};

// Keeps the dialog right above its owner in the Z order, which the owner's
// own window handling may otherwise change; after a few ticks without
// taking the focus.
HRESULT CALLBACK followOwner(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    if (notification != TDN_TIMER) return S_OK;
    auto* placement = reinterpret_cast<Placement*>(data);
    UINT flags = SWP_NOMOVE | SWP_NOSIZE;
    // Ticks 1 to 5 may still activate the dialog; from the sixth on, about a second in, the user
    // can work elsewhere without losing the focus.
    if (++placement->timerTicks >= 6) flags |= SWP_NOACTIVATE;
    SetWindowPos(dialog, placement->owner, 0, 0, 0, 0, flags);
    return S_OK;
}

}  // namespace

PLATFORM_NATIVE(void, VistaTaskDialog, init0)(JNIEnv*, jclass) {}

PLATFORM_NATIVE(jint, VistaTaskDialog, show0)(JNIEnv* env, jclass, jlong owner, jstring title, jstring instruction,
                                              jstring content, jint flags, jint icon, jint width,
                                              jstring verificationText, jobjectArray buttonLabels, jint defaultIndex) {
    return nativeBoundary<jint>(0, [&]() -> jint {
        // A quiet run has not loaded the common controls for a dialog of its own.
        if (!taskDialog) return 0;
        std::unique_ptr<wchar_t[]> titleText, instructionText, contentText, verificationLabel;
        if (!wideArguments(env, {{title, &titleText},
                                     {instruction, &instructionText},
                                     {content, &contentText},
                                     {verificationText, &verificationLabel}}))
            return 0;
        std::vector<std::unique_ptr<wchar_t[]>> labels;
        jsize count = buttonLabels ? env->GetArrayLength(buttonLabels) : 0;
        std::vector<TASKDIALOG_BUTTON> buttons;
        for (jsize i = 0; i < count; ++i) {
            LocalRef<jstring> label(env, static_cast<jstring>(env->GetObjectArrayElement(buttonLabels, i)));
            if (env->ExceptionCheck()) return 0;
            labels.push_back(javaStringToWide(env, label.get()));
            if (env->ExceptionCheck()) return 0;
            // The button points at the text itself, which stays put when labels grows, since only
            // the owning pointers move.
            buttons.push_back({firstButtonId + i, labels.back() ? labels.back().get() : L""});
        }
        HWND ownerWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<DWORD>(owner)));
        Placement placement{ownerWindow, 0};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = ownerWindow;
        // The icon field is a union: the first flag makes the system read it as a handle rather
        // than a resource name. The second supplies the ticks for followOwner.
        config.dwFlags = static_cast<DWORD>(flags) | TDF_USE_HICON_MAIN | TDF_CALLBACK_TIMER;
        // A minimised owner has no useful position on screen, so the dialog is then placed without
        // regard to it.
        if (ownerWindow && !IsIconic(ownerWindow)) config.dwFlags |= TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = titleText.get();
        config.hMainIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(icon & 0xFFFF));
        config.pszMainInstruction = instructionText.get();
        config.pszContent = contentText.get();
        config.cButtons = static_cast<UINT>(buttons.size());
        config.pButtons = buttons.empty() ? nullptr : buttons.data();
        // Index 0 gives id 101. An id that matches no button, such as 100 from index -1, makes the
        // first button the default.
        config.nDefaultButton = defaultIndex + firstButtonId;
        config.pszVerificationText = verificationLabel.get();
        config.cxWidth = static_cast<UINT>(width);
        if (ownerWindow) {
            config.pfCallback = followOwner;
            config.lpCallbackData = reinterpret_cast<LONG_PTR>(&placement);
        }
        // Stays 0 when the dialog cannot be shown, which ends up as closedWithoutButton below.
        int pressed = 0;
        BOOL verified = FALSE;
        taskDialog(&config, &pressed, nullptr, &verified);
        // Buttons are reported from 1: id 102 gives 2, while Escape (IDCANCEL, 2) gives 1000. A
        // ticked check box turns the sign, to -2 or -1000. The result here is never 0, which the
        // early returns use for a dialog that was not attempted.
        jint result = pressed > 100 ? pressed - 100 : closedWithoutButton;
        return verified ? -result : result;
    });
}
