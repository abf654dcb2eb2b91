package com.ferrovane.runtime.installer.platform.win32;

/** The files this process holds open, and device names. */
public class Win32Handle {
    /**
     * @return two elements: 0 an {@code int[]} of handle values, 1 a {@code String[]} of their objects' native paths
     *     (beginning with a device name), pairwise by index; null when the handle table cannot be read
     */
    public static native Object[] list0();

    /**
     * Closes a handle of this process by force.
     *
     * @param handle a handle value of {@link #list0}
     * @return true when it was closed
     */
    public static native boolean close0(int handle);

    /**
     * @param linkName a symbolic link in the object name space, for example the link of a drive letter
     * @return the link's target (a native device path), or null
     */
    public static native String getDeviceName0(String linkName);
}
