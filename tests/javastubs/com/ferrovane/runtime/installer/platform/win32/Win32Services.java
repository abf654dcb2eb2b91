package com.ferrovane.runtime.installer.platform.win32;

public class Win32Services {
    static native int installService0(String serviceName, String displayName, String binaryPath);
    static native int changeServiceConfig0(String serviceName, String displayName, String binaryPath, int serviceType,
                                           int startType, String dependencies, String account, String password,
                                           String description);
    static native int setRestartServiceConfig0(String serviceName, boolean restartOnFailure, int restartDelayMillis,
                                               int restarts, int resetPeriodSeconds);
    static native int setDelayedAutoStart0(String serviceName, boolean delayed);
    static native int stopService0(String serviceName, int timeoutMillis);
    static native int startService0(String serviceName, String[] arguments);
    static native int uninstallService0(String serviceName);
    static native int queryStatus0(String serviceName);
    static native int getStartType0(String serviceName);
    static native String getServiceBinary0(String serviceName);
}
