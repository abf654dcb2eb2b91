"""Arguments the Java side gets wrong, one row each: a null where a native
needs a text or a list, and texts too long for the system's 16-bit counted
strings. Each gives the native's failure value (87, ERROR_INVALID_PARAMETER,
where it returns codes) without reaching Windows with it; a few of them
crashed the process or acted on something else (the current drive, a
shorter name). Each row runs in an installer of its own."""
import pytest

from platform_natives import printed, run_natives
from support_programs import call
from testvm import runtimes  # noqa: F401

CMD = "C:\\windows\\system32\\cmd.exe"
ADMINISTRATORS = "S-1-5-32-544"
DRIVE_LINK = "\\??\\C:"
LONGEST_LINK = 32767  # characters: 65,534 bytes
LONGEST_RIGHT = 32766  # with its terminator


def users(method, *args):
    return call("Win32UserInfo", method, *args)


# (native call, its result, what it prints)
CASES = {
    "launch-nothing": (call("Win32Exec", "launch0", None, None), 87, []),
    "launch-no-command-line": (call("Win32Exec", "launch0", CMD, None), 87, []),
    "free-space": (call("Misc", "getFreeDiskSpace0", None), -1, []),
    "terminate-forced": (call("Misc", "terminateProcesses0", None, True, 0), 0, []),
    "terminate-polite": (call("Misc", "terminateProcesses0", None, False, 0), 0, []),
    "pipe-listener": (call("Win32CommunicationBackend", "createListener0", None), -1, []),
    "pipe-client": (call("Win32CommunicationBackend", "connectClient0", None), 0, []),
    "drive-type": (call("FolderInfo", "getDriveType0", None), 1, []),  # DRIVE_NO_ROOT_DIR
    "universal-name": (call("FolderInfo", "getUniversalPathName0", None), ";87", []),
    "add-user-no-name": (users("addUser0", None, "pw", "comment", None, None, False, False), None, []),
    "add-user-no-password": (users("addUser0", "fvnuser", None, "comment", None, None, False, False), None, []),
    "delete-user": (users("deleteUser0", None, None), 87, []),
    "delete-group": (users("deleteLocalGroup0", None, None), 87, []),
    "profile-no-password": (users("getUserProfileDirectory0", ADMINISTRATORS, None), " could not get token 87", []),
    "device-name-too-long": (call("Win32Handle", "getDeviceName0", DRIVE_LINK + "x" * (LONGEST_LINK + 1)), None, []),
    "device-name-longest": (call("Win32Handle", "getDeviceName0", DRIVE_LINK + "x" * (LONGEST_LINK - len(DRIVE_LINK))),
                            None, ["could not open link " + DRIVE_LINK]),
    "right-too-long": (users("setLsaAccountRight0", ADMINISTRATORS, "x" * (LONGEST_RIGHT + 1), True), False, []),
    "right-longest": (users("setLsaAccountRight0", ADMINISTRATORS, "x" * LONGEST_RIGHT, True), True, []),
}


@pytest.mark.parametrize("line, result, output", CASES.values(), ids=CASES.keys())
def test_bad_argument(ws, runtimes, line, result, output):
    vm = run_natives(ws, runtimes, [line])
    assert vm.run.code == 0 and vm.violations == []
    assert vm.results == [result]
    # The start of each printed line (a long name is not repeated here).
    assert [text[:len(start)] for text, start in zip(printed(vm), output)] == output
    assert len(printed(vm)) == len(output)
