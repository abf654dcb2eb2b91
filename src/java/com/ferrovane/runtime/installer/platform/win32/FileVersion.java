package com.ferrovane.runtime.installer.platform.win32;

/** Compares the file versions of two executable files. */
public class FileVersion {
    /**
     * Compares the numeric file versions of the version resources of two files.
     *
     * @param firstFile path of the first file
     * @param secondFile path of the second file
     * @return 0 both have the same file version, 1 the first one's is higher, 2 the second one's is higher,
     *     3 the version resource of one of them could not be read
     */
    public static native int compare0(String firstFile, String secondFile);
}
