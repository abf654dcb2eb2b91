package com.ferrovane.runtime.installer.platform.win32;

import java.awt.Window;
import java.lang.reflect.Method;

public class WinGuiHelper {
    static native Object getPeer0(Window window, Class<?> peerDeclaringClass);
    static native long getHwnd0(Object peer, Method handleGetter);
}
