package com.ferrovane.runtime.installer.platform.win32;

public class Win32Proxy {
    static native int getIEConfig0(String[] result);
    static native int getDefaultConfig0(String[] result);
    static native long getAutoProxyConfig0(String[] result, String url, String scriptUrl, int autoProxyFlags,
                                           int autoDetectFlags, boolean autoLogonIfChallenged);
    static native boolean loadFunctions0();
}
