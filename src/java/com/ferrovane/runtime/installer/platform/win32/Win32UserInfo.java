package com.ferrovane.runtime.installer.platform.win32;

/** The current user, local accounts and groups, elevation and account rights. */
public class Win32UserInfo {
    /**
     * @param groupRid the relative id of a built-in group under S-1-5-32 (544 Administrators, 545 Users, ...)
     * @return true when the current user is a member
     */
    public static native boolean isMemberOfGroup0(int groupRid);

    /**
     * Starts a program elevated (the "runas" verb).
     *
     * @param file the program
     * @param parameters its parameters, or null
     * @param directory its working directory, or null
     * @param showCommand the window's show command
     * @return true when it was started
     */
    public static native boolean executeElevated0(String file, String parameters, String directory, int showCommand);

    /** @return the token's elevation type: 1 default, 2 full, 3 limited; 0 when it cannot be read */
    public static native int getElevationType0();

    /**
     * Creates a local user, and optionally a local group it joins.
     *
     * @param userName the user's name
     * @param password the password
     * @param comment the user's comment
     * @param groupName a local group to add the user to, or null
     * @param groupComment the group's comment, when it is created
     * @param createGroup create the group
     * @param failIfGroupExists fail when the group to create exists already
     * @return the user's SID; with a group, the user's SID, the group's SID and "true" or "false" (whether this
     *     call created the group); or an error text beginning with the error number 1 to 6 and the status; null
     *     when the system functions are missing
     */
    public static native String addUser0(String userName, String password, String comment, String groupName,
                                         String groupComment, boolean createGroup, boolean failIfGroupExists);

    /**
     * @param server the server, or null for the local system
     * @param userName the user
     * @return the {@code NET_API_STATUS} (0 success), or -1 when the system function is missing
     */
    public static native int deleteUser0(String server, String userName);

    /**
     * @param server the server, or null for the local system
     * @param groupName the local group
     * @return the {@code NET_API_STATUS} (0 success), or -1 when the system function is missing
     */
    public static native int deleteLocalGroup0(String server, String groupName);

    /**
     * @param sid a SID string
     * @param nameOnly the account name alone, without its domain
     * @return {@code DOMAIN\name} (built-in groups and accounts without domain: {@code .\name}), or the name alone;
     *     a blank followed by the Win32 error code when the SID cannot be resolved; empty when the system functions
     *     are missing
     */
    public static native String getAccountName0(String sid, boolean nameOnly);

    /**
     * @param sid the account's SID string
     * @param password the account's password (the account is logged on to find the directory)
     * @return the profile directory, or a text beginning with a blank that says what failed (" no user account"
     *     for the service accounts S-1-5-18, -19, -20)
     */
    public static native String getUserProfileDirectory0(String sid, String password);

    /** @return the current user's SID string, or null */
    public static native String getUserSid0();

    /**
     * Grants or revokes an account right.
     *
     * @param account a SID string or an account name
     * @param right the right's name, for example {@code SeServiceLogonRight}, or null
     * @param add grant the right; otherwise revoke it
     * @return true on success
     */
    public static native boolean setLsaAccountRight0(String account, String right, boolean add);
}
