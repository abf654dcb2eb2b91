package com.ferrovane.runtime.installer.platform.win32;

public class ObjectPicker {
    public static class Result {
        public Result(String name, String adsPath, String objectClass, String userPrincipalName, String sid) {
        }
    }

    static native Result[] show0(boolean multipleSelection, boolean groups, boolean users, boolean wellKnownPrincipals,
                                 boolean thisComputerOnly);
}
