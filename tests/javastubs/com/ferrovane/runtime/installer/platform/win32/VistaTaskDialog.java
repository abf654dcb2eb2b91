package com.ferrovane.runtime.installer.platform.win32;

public class VistaTaskDialog {
    static native int show0(long ownerWindow, String windowTitle, String mainInstruction, String content, int flags,
                            int iconId, int width, String verificationText, String[] buttonLabels, int defaultButton);
    static native void init0();
}
