package com.ferrovane.runtime.installer.platform.win32;

public class FileVersion {
    static native int compare0(String firstFile, String secondFile);
}
