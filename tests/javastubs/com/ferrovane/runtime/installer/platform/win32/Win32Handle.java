package com.ferrovane.runtime.installer.platform.win32;

public class Win32Handle {
    static native Object[] list0();
    static native boolean close0(int handle);
    static native String getDeviceName0(String linkName);
}
