package com.ferrovane.runtime.installer.platform.win32;

/**
 * The Windows registry. Root codes: 1 {@code HKEY_CLASSES_ROOT}, 2 {@code HKEY_CURRENT_USER}, 3
 * {@code HKEY_LOCAL_MACHINE}, 4 {@code HKEY_USERS}, 5 {@code HKEY_CURRENT_CONFIG}; any other code names no key and
 * the method fails as for a key that cannot be opened. View: {@code KEY_WOW64_64KEY} (0x100), {@code KEY_WOW64_32KEY}
 * (0x200) or 0 for the process's own view, added to every access requested.
 */
public class Registry {
    /**
     * @param root root code
     * @param key path below the root
     * @param view registry view
     * @return true when the key opens for reading
     */
    public static native boolean keyExists0(int root, String key, int view);

    /**
     * Creates a key, or opens it when it exists.
     *
     * @param root root code
     * @param key path below the root
     * @param view registry view
     * @return true when the key was created or opened with create access
     */
    public static native boolean createKey0(int root, String key, int view);

    /**
     * Reads a value (at most 100,000 bytes).
     *
     * @param root root code
     * @param key path below the root
     * @param name value name
     * @param view registry view
     * @return a {@code String} ({@code REG_SZ}), a {@code WinRegistry.ExpandString} ({@code REG_EXPAND_SZ},
     *     unexpanded), an {@code Integer} ({@code REG_DWORD}), a {@code String[]} ({@code REG_MULTI_SZ}), a
     *     {@code byte[]} ({@code REG_BINARY}); null for any other type, a missing value or one that does not fit
     */
    public static native Object getValue0(int root, String key, String name, int view);

    /**
     * Writes a value (at most 100,000 bytes), creating the key when it is missing (even when nothing is written).
     *
     * @param root root code
     * @param key path below the root
     * @param name value name
     * @param value a {@code String} (types 1 and 5), an {@code Integer} (2), a {@code String[]} (3) or a
     *     {@code byte[]} (4)
     * @param type 1 {@code REG_SZ}, 2 {@code REG_DWORD}, 3 {@code REG_MULTI_SZ}, 4 {@code REG_BINARY}, 5
     *     {@code REG_EXPAND_SZ}; any other code writes nothing
     * @param view registry view
     * @return true when the value was written
     */
    public static native boolean setValue0(int root, String key, String name, Object value, int type, int view);

    /**
     * Deletes a value; a missing one is no error.
     *
     * @param root root code
     * @param key path below the root
     * @param name value name
     * @param view registry view
     */
    public static native void deleteValue0(int root, String key, String name, int view);

    /**
     * Deletes a key with its subkeys, or only when it is empty.
     *
     * @param root root code
     * @param key path below the root
     * @param onlyIfEmpty delete the key only when it has no subkeys and no values; otherwise the key and all its
     *     subkeys go, deepest first
     * @param view registry view
     */
    public static native void deleteKey0(int root, String key, boolean onlyIfEmpty, int view);

    /**
     * Saves a key with its subkeys to a file (the backup privilege is enabled first).
     *
     * @param root root code
     * @param key path below the root
     * @param file the file to write
     * @param view registry view
     * @return true when the key was saved; false also when the privilege cannot be enabled
     */
    public static native boolean saveKey0(int root, String key, String file, int view);

    /**
     * Restores a key from a file written by {@link #saveKey0} (the backup and restore privileges are enabled first).
     *
     * @param root root code
     * @param key path below the root
     * @param file the saved file
     * @param view registry view
     * @return true when the key was restored; false also when a privilege cannot be enabled
     */
    public static native boolean restoreKey0(int root, String key, String file, int view);

    /**
     * @param root root code
     * @param key path below the root
     * @param view registry view
     * @return the names of the key's subkeys, or null when the key cannot be opened
     */
    public static native String[] enumSubKeys0(int root, String key, int view);

    /**
     * @param root root code
     * @param key path below the root
     * @param view registry view
     * @return the names of the key's values, or null when the key cannot be opened
     */
    public static native String[] enumValues0(int root, String key, int view);

    /** Tells the shell that file associations changed. */
    public static native void changeNotifyAssociations0();
}
