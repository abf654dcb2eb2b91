package com.ferrovane.runtime.installer.platform.win32;

/** The common item dialog for opening and saving files. */
public class VistaFileChooser {
    /** Initialises COM on the calling thread, which must be the one that calls {@link #displayDialog0}. */
    public static native void initialize0();

    /**
     * Shows the dialog and waits for the user.
     *
     * @param ownerWindow the owner window's handle, or 0
     * @param title the dialog's title, or null
     * @param okLabel the OK button's label, or null
     * @param initialFolder the folder shown first, or null
     * @param initialFileName the file name filled in, or null
     * @param optionsToSet {@code FOS_} option bits to set
     * @param optionsToClear {@code FOS_} option bits to clear
     * @param save a save dialog; otherwise an open dialog
     * @param defaultExtension the extension added to a name without one, or null
     * @param filterNames the file type names, or null for no filter
     * @param filterPatterns the patterns of the file types, by the same index ({@code *.txt;*.log})
     * @param filterIndex the file type selected first (from 0), or -1
     * @param checkBoxLabels labels of check boxes added to the dialog, or null
     * @param checkBoxStates the check boxes' states: read as the initial states, written back with the final ones
     *     (unchanged when the dialog is cancelled)
     * @return the chosen paths (an item without a file-system path leaves a null element), or null when the user
     *     cancelled or the dialog could not be shown
     */
    public static native String[] displayDialog0(long ownerWindow, String title, String okLabel, String initialFolder,
                                                 String initialFileName, int optionsToSet, int optionsToClear,
                                                 boolean save, String defaultExtension, String[] filterNames,
                                                 String[] filterPatterns, int filterIndex, String[] checkBoxLabels,
                                                 boolean[] checkBoxStates);
}
