package com.ferrovane.runtime.installer.platform.win32;

import java.awt.Window;
import java.lang.reflect.Method;

/** The native window behind an AWT window. */
public class WinGuiHelper {
    /**
     * The peer of an AWT window, read from the {@code peer} field.
     *
     * @param window the window
     * @param peerDeclaringClass the component class that declares the {@code peer} field (kept after the first
     *     success)
     * @return the peer, or null when the field cannot be read
     */
    public static native Object getPeer0(Window window, Class<?> peerDeclaringClass);

    /**
     * The window handle of a peer.
     *
     * @param peer the peer of {@link #getPeer0}
     * @param handleGetter the peer's reflected method that returns the handle as a {@code long} (kept after the first
     *     success)
     * @return the handle, or 0 when it cannot be called
     */
    public static native long getHwnd0(Object peer, Method handleGetter);
}
