package com.ferrovane.testvm;

import java.awt.Window;
import java.lang.reflect.Method;

// The test VM's own test natives (testnatives.dll).
public class Probe {
    static native void makeLocalRefs0(int count, boolean ensureCapacity);
    static native int useDeletedRef0();
    static native Object echo0(Object value);
    static native void invertBooleans0(boolean[] flags);
    static native Object box0(int value);
    static native int unbox0(Object value);
    static native long windowHandle0(Window window, Method handleGetter);
    static native boolean await0(String eventName, int milliseconds);
    static native void signal0(String eventName);
    static native void misuse0(int how);
    static native byte[] newBytes0(int length);
    static native int churn0(int count);
}
