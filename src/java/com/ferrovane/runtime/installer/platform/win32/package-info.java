/**
 * The Windows platform classes of the installer runtime. Their native methods
 * are implemented by the installer's launcher, which registers them when it
 * creates the VM (installer kind): they exist only inside an installer started
 * on Windows. No native throws a Java exception; each reports failure in its
 * result, as its documentation says: null, false, 0 or -1, a Win32 error
 * code, or a fixed sentinel value. Strings may be null where a method says so.
 */
package com.ferrovane.runtime.installer.platform.win32;
