package com.ferrovane.runtime.installer.platform.win32;

/** Special folders, the system's directories, drive types and other forms of a path. */
public class FolderInfo {
    /**
     * The path of a special folder, created if missing (codes up to 1000).
     *
     * @param folderCode the folder's code: up to 1000 a shell folder number ({@code CSIDL_}), above 1000 a known
     *     folder
     * @param allUsers the all-users form of the folder, where there is one
     * @return the path, or null when the folder is unknown or the system function is missing
     */
    public static native String getSpecialFolder0(int folderCode, boolean allUsers);

    /**
     * A value of {@code HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion}.
     *
     * @param valueName the value's name, for example {@code ProgramFilesDir}
     * @return the value's text (an expandable one unexpanded), or null when it cannot be read
     */
    public static native String getPathFromRegistry0(String valueName);

    /** @return the Windows directory, or null when the system call fails */
    public static native String getWindowsDirectory0();

    /** @return the system directory, or null when the system call fails */
    public static native String getSystemDirectory0();

    /**
     * The type of a drive.
     *
     * @param rootPath the drive's root directory, for example {@code C:\}
     * @return 0 unknown, 1 no such root directory, 2 removable, 3 fixed, 4 network, 5 CD-ROM, 6 RAM disk
     */
    public static native int getDriveType0(String rootPath);

    /**
     * The short (8.3) form of a path.
     *
     * @param path an existing file or directory
     * @return the short form, or the argument itself when there is none
     */
    public static native String getShortPathName0(String path);

    /**
     * The universal (UNC) name of a path on a mapped network drive.
     *
     * @param path a path on a mapped drive
     * @return the universal name; ";" followed by the Win32 error code when there is none (for instance for a
     *     local path); the argument itself when the network functions are missing
     */
    public static native String getUniversalPathName0(String path);
}
