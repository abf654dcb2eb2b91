package com.ferrovane.runtime.installer.platform.win32;

public class FolderInfo {
    static native String getSpecialFolder0(int folderCode, boolean allUsers);
    static native String getPathFromRegistry0(String valueName);
    static native String getWindowsDirectory0();
    static native String getSystemDirectory0();
    static native int getDriveType0(String rootPath);
    static native String getShortPathName0(String path);
    static native String getUniversalPathName0(String path);
}
