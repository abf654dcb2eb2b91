package com.ferrovane.runtime.installer.platform.win32;

/**
 * Windows services. The integer results are codes: 0 success; a positive Win32 error code of the failing call (1060
 * no such service, 5 access denied); 5000 the Service Control Manager could not be opened; 50001 and 50002 (only
 * {@link #stopService0}) see there; a negative number (only {@link #queryStatus0} and {@link #getStartType0}) the
 * queried value, negated.
 */
public class Win32Services {
    /**
     * Installs a service of its own process, started on demand, running as LocalSystem.
     *
     * @param serviceName the service's name
     * @param displayName the name shown
     * @param binaryPath the service's command line
     * @return a code
     */
    public static native int installService0(String serviceName, String displayName, String binaryPath);

    /**
     * Changes a service's configuration; a null text, and -1 ({@code SERVICE_NO_CHANGE}) for a number, leave that
     * setting as it is, but the dependencies are always replaced.
     *
     * @param serviceName the service's name
     * @param displayName the name shown
     * @param binaryPath the service's command line
     * @param serviceType the service type ({@code SERVICE_} type bits)
     * @param startType the start type (2 automatic, 3 on demand, 4 disabled)
     * @param dependencies the services it depends on, comma-separated (null or empty: none)
     * @param account the account it runs as ({@code NT AUTHORITY\System} and {@code NT AUTHORITY\LocalSystem}
     *     become {@code LocalSystem})
     * @param password the account's password
     * @param description the description, or null (a failure to set it is not reported)
     * @return a code
     */
    public static native int changeServiceConfig0(String serviceName, String displayName, String binaryPath,
                                                  int serviceType, int startType, String dependencies, String account,
                                                  String password, String description);

    /**
     * Sets what happens when the service fails.
     *
     * @param serviceName the service's name
     * @param restartOnFailure restart the service when it fails
     * @param restartDelayMillis the delay before a restart, in milliseconds
     * @param restarts the number of restarts (0: no limit)
     * @param resetPeriodSeconds the period after which the failure count is reset, in seconds
     * @return a code; 1 also when the system lacks the function
     */
    public static native int setRestartServiceConfig0(String serviceName, boolean restartOnFailure,
                                                      int restartDelayMillis, int restarts, int resetPeriodSeconds);

    /**
     * @param serviceName the service's name
     * @param delayed delayed automatic start on or off
     * @return a code
     */
    public static native int setDelayedAutoStart0(String serviceName, boolean delayed);

    /**
     * Stops a service and waits for it to stop.
     *
     * @param serviceName the service's name
     * @param timeoutMillis how long to wait beyond the service's own progress hints, in milliseconds
     * @return a code; 50001 the service had not stopped when waiting ended, 50002 its status could not be read
     *     while waiting
     */
    public static native int stopService0(String serviceName, int timeoutMillis);

    /**
     * Asks a service to start; does not wait for it to run.
     *
     * @param serviceName the service's name
     * @param arguments the start arguments, or null
     * @return a code
     */
    public static native int startService0(String serviceName, String[] arguments);

    /**
     * @param serviceName the service's name
     * @return a code
     */
    public static native int uninstallService0(String serviceName);

    /**
     * @param serviceName the service's name
     * @return the current state negated (-1 stopped, -2 start pending, -3 stop pending, -4 running, -5 continue
     *     pending, -6 pause pending, -7 paused), or a positive code
     */
    public static native int queryStatus0(String serviceName);

    /**
     * @param serviceName the service's name
     * @return the start type negated (0 boot, -1 system, -2 automatic, -3 on demand, -4 disabled), or a positive
     *     code
     */
    public static native int getStartType0(String serviceName);

    /**
     * @param serviceName the service's name
     * @return the service's command line; on failure a space followed by the decimal code (" 1060"), so a text
     *     beginning with a space marks a failure
     */
    public static native String getServiceBinary0(String serviceName);
}
