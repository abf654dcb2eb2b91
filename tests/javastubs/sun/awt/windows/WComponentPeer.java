package sun.awt.windows;

// The Windows runtime's peer of a component, as far as its window handle
// (the interface it implements, java.awt.peer.ComponentPeer, is not open to
// code outside the JDK).
public class WComponentPeer {
    long hwnd;

    public long getHWnd() {
        return hwnd;
    }
}
