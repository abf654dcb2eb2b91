package com.ferrovane.runtime.installer.platform.win32;

import com.ferrovane.api.windows.WindowInfo;

/** Processes, windows, memory, disk space, the environment and the system's restart. */
public class Misc {
    /** Restarts the system when the shutdown privilege can be enabled; nothing is reported back. */
    public static native void reboot0();

    /**
     * The running processes.
     *
     * @param withoutDebugPrivilege switch the debug privilege off before listing
     * @return one entry per process that could be examined: its decimal id, a space and its executable's full
     *     path; null when no listing method works
     */
    public static native String[] getRunningModules0(boolean withoutDebugPrivilege);

    /**
     * The process environment.
     *
     * @return every entry of the environment block as stored ({@code NAME=value}, also those beginning with "=");
     *     empty when there are none
     */
    public static native String[] getEnvVarPairs0();

    /** Tells every top-level window that the environment changed ({@code WM_SETTINGCHANGE}, 5 s time-out). */
    public static native void broadcastSettingChange0();

    /** @return the total physical memory in bytes */
    public static native long getPhysicalMemory0();

    /**
     * @param directory a directory on the volume
     * @return the bytes available to the caller on that volume, or -1 when they cannot be read
     */
    public static native long getFreeDiskSpace0(String directory);

    /**
     * Registers a move (or deletion) for the next start of the system.
     *
     * @param source the file to move or delete
     * @param target the new path, or null to delete the source
     * @return true when the operation was registered
     */
    public static native boolean moveWithDelayUntilReboot0(String source, String target);

    /** Brings this process's visible top-level windows (and their last active pop-ups) to the front. */
    public static native void toFront0();

    /**
     * Ends processes, by force or by asking their windows to close.
     *
     * @param processIds the processes
     * @param force terminate them; otherwise post {@code WM_CLOSE} to their visible top-level windows and wait
     * @param timeoutMillis how long to wait for the processes to end when not forced
     * @return 1 all ended (or, forced, were terminated); 0 one could not be terminated, or (not forced) has no
     *     visible window or a close request failed; 2 one could not be opened to wait for it; 3 the wait timed out
     */
    public static native int terminateProcesses0(int[] processIds, boolean force, int timeoutMillis);

    /**
     * @param processId a process
     * @return the title of its first visible top-level window with a title (with only hidden titled windows, the
     *     last one's); empty, never null, when there is none
     */
    public static native String getWindowTitle0(int processId);

    /**
     * Restores a minimised window and brings it to the front.
     *
     * @param window a window handle (the low 32 bits count)
     */
    public static native void setForegroundWindow0(long window);

    /**
     * The visible top-level windows of a process that have no owner.
     *
     * @param infoClass the {@link WindowInfo} class, whose constructor builds each element
     * @param processId the process
     * @return one element per window with a title, a class name and a style, in enumeration order; windows without
     *     leave null slots at the end; null when there is no such window or the array cannot be made
     */
    public static native WindowInfo[] getTopLevelWindows0(Class<WindowInfo> infoClass, int processId);

    /**
     * @param processHandle a process handle (the low 32 bits count)
     * @return the process id, or 0 on failure
     */
    public static native int getPidFromHandle0(long processHandle);
}
