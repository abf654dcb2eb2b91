package com.ferrovane.runtime.installer.platform.win32;

public class ACLHandling {
    static native boolean addACE(String objectPath, boolean registryKey, boolean read, boolean write, boolean execute,
                                 boolean all, int trusteeKind, String account);
}
