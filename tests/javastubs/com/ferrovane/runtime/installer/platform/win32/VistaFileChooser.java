package com.ferrovane.runtime.installer.platform.win32;

public class VistaFileChooser {
    static native void initialize0();
    static native String[] displayDialog0(long ownerWindow, String title, String okLabel, String initialFolder,
                                          String initialFileName, int optionsToSet, int optionsToClear, boolean save,
                                          String defaultExtension, String[] filterNames, String[] filterPatterns,
                                          int filterIndex, String[] checkBoxLabels, boolean[] checkBoxStates);
}
