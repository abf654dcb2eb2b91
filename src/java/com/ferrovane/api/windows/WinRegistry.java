package com.ferrovane.api.windows;

/** Values of the Windows registry as the platform natives hand them to Java. */
public class WinRegistry {
    /** A {@code REG_EXPAND_SZ} value: the text before its environment references are expanded. */
    public static class ExpandString {
        private final String value;

        /**
         * Makes the value.
         *
         * @param value the unexpanded text, for example {@code %SystemRoot%\system32}
         */
        public ExpandString(String value) {
            this.value = value;
        }
    }
}
