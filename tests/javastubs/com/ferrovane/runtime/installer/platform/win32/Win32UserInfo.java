package com.ferrovane.runtime.installer.platform.win32;

public class Win32UserInfo {
    static native boolean isMemberOfGroup0(int groupRid);
    static native boolean executeElevated0(String file, String parameters, String directory, int showCommand);
    static native int getElevationType0();
    static native String addUser0(String userName, String password, String comment, String groupName,
                                  String groupComment, boolean createGroup, boolean failIfGroupExists);
    static native int deleteUser0(String server, String userName);
    static native int deleteLocalGroup0(String server, String groupName);
    static native String getAccountName0(String sid, boolean nameOnly);
    static native String getUserProfileDirectory0(String sid, String password);
    static native String getUserSid0();
    static native boolean setLsaAccountRight0(String account, String right, boolean add);
}
