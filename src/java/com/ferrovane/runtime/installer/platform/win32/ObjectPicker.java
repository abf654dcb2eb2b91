package com.ferrovane.runtime.installer.platform.win32;

/** The directory-services object picker for users and groups. */
public class ObjectPicker {
    /** One chosen object. */
    public static class Result {
        private final String name;
        private final String adsPath;
        private final String objectClass;
        private final String userPrincipalName;
        private final String sid;

        /**
         * Makes the result (the native calls this constructor).
         *
         * @param name the object's name
         * @param adsPath its directory-services path
         * @param objectClass its class, for example {@code user} or {@code group}
         * @param userPrincipalName its user principal name
         * @param sid its SID string
         */
        public Result(String name, String adsPath, String objectClass, String userPrincipalName, String sid) {
            this.name = name;
            this.adsPath = adsPath;
            this.objectClass = objectClass;
            this.userPrincipalName = userPrincipalName;
            this.sid = sid;
        }
    }

    /**
     * Shows the picker and waits for the user.
     *
     * @param multipleSelection allow several objects
     * @param groups offer groups
     * @param users offer users
     * @param wellKnownPrincipals offer well-known principals
     * @param thisComputerOnly search this computer only, not the domains
     * @return the chosen objects, or null when the user cancelled or the picker could not be shown
     */
    public static native Result[] show0(boolean multipleSelection, boolean groups, boolean users,
                                        boolean wellKnownPrincipals, boolean thisComputerOnly);
}
