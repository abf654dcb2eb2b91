package com.ferrovane.runtime.installer.platform.win32;

/** The task dialog. */
public class VistaTaskDialog {
    /**
     * Shows a task dialog with buttons of its own and waits for the user.
     *
     * @param ownerWindow the owner window's handle, or 0
     * @param windowTitle the window title
     * @param mainInstruction the main instruction
     * @param content the content text
     * @param flags the {@code TDF_} flags (the timer and the custom icon flags are added)
     * @param iconId the main icon: a system icon id ({@code IDI_} value, low 16 bits)
     * @param width the dialog's width ({@code cxWidth}, in dialog units; 0 the system's choice)
     * @param verificationText the verification check box's text, or null for none
     * @param buttonLabels the labels of the dialog's own buttons
     * @param defaultButton the index of the default button (from 0)
     * @return the pressed button (1 for the first of {@code buttonLabels}), or 1000 when the dialog was closed
     *     without one; negated when the verification check box was checked; 0 when the system has no task dialog
     */
    public static native int show0(long ownerWindow, String windowTitle, String mainInstruction, String content,
                                   int flags, int iconId, int width, String verificationText, String[] buttonLabels,
                                   int defaultButton);

    /** Does nothing. */
    public static native void init0();
}
