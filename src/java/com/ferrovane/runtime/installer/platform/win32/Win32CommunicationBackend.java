package com.ferrovane.runtime.installer.platform.win32;

/**
 * Named pipes between processes of the installer runtime: length-prefixed data blocks. Handles are Java
 * {@code long}s; -1 is the invalid handle.
 */
public class Win32CommunicationBackend {
    /** @return -1, the invalid handle */
    public static native long getInvalidHandle0();

    /**
     * Creates the listening end of a pipe; does not wait for a client.
     *
     * @param pipePath the pipe's name, {@code \\.\pipe\...}
     * @return the pipe handle, or -1 on failure
     */
    public static native long createListener0(String pipePath);

    /**
     * Reads one data block.
     *
     * @param handle a connected pipe handle
     * @return the block's payload, or null when it cannot be read
     */
    public static native byte[] readDataBlock0(long handle);

    /**
     * Writes one data block.
     *
     * @param handle a connected pipe handle
     * @param payload the block's payload
     * @return true when it was written
     */
    public static native boolean writeDataBlock0(long handle, byte[] payload);

    /**
     * Connects to a listening pipe.
     *
     * @param pipePath the pipe's name
     * @return the handle, or 0 on failure
     */
    public static native long connectClient0(String pipePath);

    /**
     * Waits for a client on the listening end.
     *
     * @param pipe the handle of {@link #createListener0}
     * @return true when a client is connected; false at once for -1
     */
    public static native boolean connectNamedPipe0(long pipe);

    /**
     * Ends the current client's connection, so that the pipe can accept the next one; nothing for -1.
     *
     * @param pipe the listening end
     */
    public static native void disconnectNamedPipe0(long pipe);

    /**
     * Closes a handle; nothing for -1.
     *
     * @param handle the handle
     */
    public static native void closeHandle0(long handle);

    /**
     * @param processId a process
     * @return true when it runs (also when it exists but may not be examined)
     */
    public static native boolean isProcessAlive0(int processId);

    /** @return this process's id */
    public static native int getCurrentProcessId0();
}
