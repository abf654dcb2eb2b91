package com.ferrovane.runtime.installer.platform.win32;

/** Access rights on files and registry keys. */
public class ACLHandling {
    /**
     * Adds an access-allowed entry to the object's access-control list (the only native that prints: its failures
     * go to standard output).
     *
     * @param objectPath a file or directory, or a registry key path
     * @param registryKey the path names a registry key
     * @param read grant read access
     * @param write grant write access
     * @param execute grant execute access
     * @param all grant all access
     * @param trusteeKind 1 Authenticated Users, 3 the given account, 5 Power Users (the built-in group 547),
     *     anything else Everyone
     * @param account the account for trustee kind 3 (a SID string or an account name)
     * @return true on success
     */
    public static native boolean addACE(String objectPath, boolean registryKey, boolean read, boolean write,
                                        boolean execute, boolean all, int trusteeKind, String account);
}
