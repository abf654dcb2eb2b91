package com.ferrovane.api.windows;

public class WindowInfo {
    private final long window;
    private final int style;
    private final String className;
    private final String title;

    public WindowInfo(long window, int style, String className, String title) {
        this.window = window;
        this.style = style;
        this.className = className;
        this.title = title;
    }
}
