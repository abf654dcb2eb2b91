package com.ferrovane.runtime.installer.platform.win32;

public class Registry {
    static native boolean keyExists0(int root, String key, int view);
    static native boolean createKey0(int root, String key, int view);
    static native Object getValue0(int root, String key, String name, int view);
    static native boolean setValue0(int root, String key, String name, Object value, int type, int view);
    static native void deleteValue0(int root, String key, String name, int view);
    static native void deleteKey0(int root, String key, boolean onlyIfEmpty, int view);
    static native boolean saveKey0(int root, String key, String file, int view);
    static native boolean restoreKey0(int root, String key, String file, int view);
    static native String[] enumSubKeys0(int root, String key, int view);
    static native String[] enumValues0(int root, String key, int view);
    static native void changeNotifyAssociations0();
}
