package com.ferrovane.api.windows;

public class WindowInfo {
    public WindowInfo(long window, int style, String className, String title) {
    }
}
