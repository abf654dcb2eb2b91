package com.ferrovane.api.windows;

/**
 * A top-level window of a process, as {@code Misc.getTopLevelWindows0} reports it (the declaration the natives
 * build; the installer runtime's own class adds its accessors).
 */
public class WindowInfo {
    private final long window;
    private final int style;
    private final String className;
    private final String title;

    /**
     * Makes the description (the natives call this constructor).
     *
     * @param window the window handle, its 32-bit value sign-extended
     * @param style the window style ({@code GWL_STYLE} bits)
     * @param className the window class name
     * @param title the window title
     */
    public WindowInfo(long window, int style, String className, String title) {
        this.window = window;
        this.style = style;
        this.className = className;
        this.title = title;
    }
}
