package com.ferrovane.runtime.installer.platform.win32;

public class Win32Exec {
    static native int launch0(String applicationName, String commandLine);
}
