package com.ferrovane.runtime.installer.platform.win32;

/** Proxy settings through WinHTTP. The result 100000 means that the WinHTTP functions are not available. */
public class Win32Proxy {
    /**
     * The current user's Internet Explorer proxy configuration.
     *
     * @param result four elements, filled: 0 "true" or "false" (automatic detection on), 1 the auto-configuration
     *     script URL, 2 the proxy list, 3 the bypass list
     * @return 0, a Win32 error code, or 100000
     */
    public static native int getIEConfig0(String[] result);

    /**
     * The default WinHTTP proxy configuration.
     *
     * @param result three elements, filled: 0 "true" or "false" (a named proxy), 1 the proxy list, 2 the bypass list
     * @return 0, a Win32 error code, or 100000
     */
    public static native int getDefaultConfig0(String[] result);

    /**
     * The proxy for a URL, by automatic discovery or a configuration script.
     *
     * @param result three elements, filled on success: 0 "true" or "false" (a named proxy), 1 the proxy list, 2 the
     *     bypass list
     * @param url the URL to reach
     * @param scriptUrl the auto-configuration script's URL, or null
     * @param autoProxyFlags the {@code WINHTTP_AUTOPROXY_} flags
     * @param autoDetectFlags the {@code WINHTTP_AUTO_DETECT_TYPE_} flags
     * @param autoLogonIfChallenged log on automatically when the script's server asks
     * @return 0 success; 100000 WinHTTP missing; otherwise the failed stage in the high 32 bits (1 the session
     *     could not be opened, 2 no proxy could be determined) and the Win32 error code in the low 32 bits
     */
    public static native long getAutoProxyConfig0(String[] result, String url, String scriptUrl, int autoProxyFlags,
                                                  int autoDetectFlags, boolean autoLogonIfChallenged);

    /** @return true when all WinHTTP functions the other methods need are available */
    public static native boolean loadFunctions0();
}
