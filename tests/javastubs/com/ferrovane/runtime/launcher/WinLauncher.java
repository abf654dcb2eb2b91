package com.ferrovane.runtime.launcher;

public class WinLauncher {
    public static void main(String[] args) {
    }
}
