package com.ferrovane.runtime.installer.platform.win32;

import com.ferrovane.api.windows.WindowInfo;

public class Misc {
    static native void reboot0();
    static native String[] getRunningModules0(boolean withoutDebugPrivilege);
    static native String[] getEnvVarPairs0();
    static native void broadcastSettingChange0();
    static native long getPhysicalMemory0();
    static native long getFreeDiskSpace0(String directory);
    static native boolean moveWithDelayUntilReboot0(String source, String target);
    static native void toFront0();
    static native int terminateProcesses0(int[] processIds, boolean force, int timeoutMillis);
    static native String getWindowTitle0(int processId);
    static native void setForegroundWindow0(long window);
    static native WindowInfo[] getTopLevelWindows0(Class<WindowInfo> infoClass, int processId);
    static native int getPidFromHandle0(long processHandle);
}
