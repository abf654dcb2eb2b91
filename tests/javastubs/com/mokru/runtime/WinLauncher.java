package com.mokru.runtime;

public class WinLauncher {
    public static void main(String[] args) {
    }

    public static void initAwtSplashConfig(boolean enabled, boolean secondFlag, String text1, int x1, int y1,
                                           String color1, int fontSize1, int fontStyle1, String text2, int x2, int y2,
                                           String color2, int fontSize2, int fontStyle2) {
    }
}
