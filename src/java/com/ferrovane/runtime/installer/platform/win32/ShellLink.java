package com.ferrovane.runtime.installer.platform.win32;

/** Shell links (shortcuts). */
public class ShellLink {
    /**
     * Creates or replaces a shortcut.
     *
     * @param shortcutFile the {@code .lnk} file to write
     * @param target the target path
     * @param workingDirectory the working directory
     * @param iconFile the icon file, or null
     * @param arguments the arguments, or null
     * @param runAsAdministrator mark the shortcut to run as administrator
     * @param description the description, or null
     * @param showCommand the window's show command ({@code SW_SHOWNORMAL} 1, {@code SW_SHOWMAXIMIZED} 3,
     *     {@code SW_SHOWMINNOACTIVE} 7)
     * @return true when the shortcut was saved
     */
    public static native boolean createWide0(String shortcutFile, String target, String workingDirectory,
                                             String iconFile, String arguments, boolean runAsAdministrator,
                                             String description, int showCommand);

    /**
     * The older form of {@link #createWide0} with texts in the system's ANSI code page; exported by the launcher
     * but not registered, so a caller must bind it by name.
     *
     * @param shortcutFile the {@code .lnk} file to write
     * @param target the target path (ANSI bytes)
     * @param workingDirectory the working directory (ANSI bytes)
     * @param iconFile the icon file (ANSI bytes), or null
     * @param arguments the arguments (ANSI bytes), or null
     * @param runAsAdministrator mark the shortcut to run as administrator
     * @param description the description (ANSI bytes), or null
     * @return true when the shortcut was saved
     */
    public static native boolean create0(String shortcutFile, byte[] target, byte[] workingDirectory,
                                         byte[] iconFile, byte[] arguments, boolean runAsAdministrator,
                                         byte[] description);

    /**
     * Tells the shell that an item was created and a directory changed.
     *
     * @param createdItem the created item's path (ANSI bytes)
     * @param changedDirectory the changed directory's path (ANSI bytes)
     * @return always true
     */
    public static native boolean changeNotify0(byte[] createdItem, byte[] changedDirectory);

    /**
     * Initialises COM (a single-threaded apartment) on the calling thread, which the shortcut calls need.
     *
     * @return always true
     */
    public static native boolean initialize0();

    /**
     * Releases COM on the calling thread.
     *
     * @return always true
     */
    public static native boolean uninitialize();
}
