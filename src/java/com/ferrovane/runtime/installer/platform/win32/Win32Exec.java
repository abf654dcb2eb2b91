package com.ferrovane.runtime.installer.platform.win32;

/** Starts a process without waiting for it. */
public class Win32Exec {
    /**
     * Starts a program with the parent's environment and current directory; does not wait.
     *
     * @param applicationName the executable, or null to take it from the command line
     * @param commandLine the command line
     * @return 0 when the process was started, else the Win32 error code
     */
    public static native int launch0(String applicationName, String commandLine);
}
