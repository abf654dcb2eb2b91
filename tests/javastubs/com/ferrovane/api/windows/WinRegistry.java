package com.ferrovane.api.windows;

public class WinRegistry {
    // A REG_EXPAND_SZ value: the text before expansion.
    public static class ExpandString {
        private final String value;

        public ExpandString(String value) {
            this.value = value;
        }
    }
}
