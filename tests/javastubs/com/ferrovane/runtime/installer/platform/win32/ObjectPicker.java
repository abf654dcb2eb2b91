package com.ferrovane.runtime.installer.platform.win32;

public class ObjectPicker {
    public static class Result {
        private final String name;
        private final String adsPath;
        private final String objectClass;
        private final String userPrincipalName;
        private final String sid;

        public Result(String name, String adsPath, String objectClass, String userPrincipalName, String sid) {
            this.name = name;
            this.adsPath = adsPath;
            this.objectClass = objectClass;
            this.userPrincipalName = userPrincipalName;
            this.sid = sid;
        }
    }

    static native Result[] show0(boolean multipleSelection, boolean groups, boolean users, boolean wellKnownPrincipals,
                                 boolean thisComputerOnly);
}
