package com.mokru.runtime.util;

public class WinDel {
    public static String externalExecutable;
}
