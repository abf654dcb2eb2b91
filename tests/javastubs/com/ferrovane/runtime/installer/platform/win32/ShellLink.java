package com.ferrovane.runtime.installer.platform.win32;

public class ShellLink {
    static native boolean createWide0(String shortcutFile, String target, String workingDirectory, String iconFile,
                                      String arguments, boolean runAsAdministrator, String description, int showCommand);
    // The older variant with ANSI byte arrays: exported, never registered.
    static native boolean create0(String shortcutFile, byte[] target, byte[] workingDirectory, byte[] iconFile,
                                  byte[] arguments, boolean runAsAdministrator, byte[] description);
    static native boolean changeNotify0(byte[] createdItem, byte[] changedDirectory);
    static native boolean initialize0();
    static native boolean uninitialize();
}
