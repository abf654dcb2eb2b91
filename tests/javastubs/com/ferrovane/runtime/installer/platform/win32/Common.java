package com.ferrovane.runtime.installer.platform.win32;

public class Common {
    public static void initFromLauncher(boolean nativesAvailable) {
    }
}
