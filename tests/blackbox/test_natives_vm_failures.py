"""The account, proxy, dialog and handle natives when the VM cannot give
what they ask for (a string's characters, a new array, an array's
elements): each returns at once with the VM's exception pending and makes
no further JNI call."""
import pytest

from platform_natives import native, run_natives
from scratch_prefixes import own_prefix, scratch_prefix  # noqa: F401  (fixtures)
from testvm import runtimes  # noqa: F401

FILE_DIALOG = ("(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;"
               "[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;")
TASK_DIALOG = "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"
STRING_CALLS = [
    native("Win32UserInfo", "addUser0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
           "Ljava/lang/String;ZZ)Ljava/lang/String;", "user", "pw", "comment", "group", "text", True, False),
    native("Win32UserInfo", "deleteUser0", "(Ljava/lang/String;Ljava/lang/String;)I", "server", "user"),
    native("Win32UserInfo", "getAccountName0", "(Ljava/lang/String;Z)Ljava/lang/String;", "S-1-5-32-544", False),
    native("Win32UserInfo", "getUserProfileDirectory0", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
           "S-1-5-32-544", "pw"),
    native("Win32UserInfo", "setLsaAccountRight0", "(Ljava/lang/String;Ljava/lang/String;Z)Z", "S-1-5-32-544",
           "SeServiceLogonRight", True),
    native("Win32UserInfo", "executeElevated0", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z",
           "C:\\windows\\system32\\cmd.exe", "/c exit", "C:\\", 0),
    native("ACLHandling", "addACE", "(Ljava/lang/String;ZZZZZILjava/lang/String;)Z", "C:\\x", False, True, False,
           False, False, 3, "Administrators"),
    native("Win32Proxy", "getAutoProxyConfig0", "([Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZ)J",
           "a,b,c", "http://www.example.com/", "http://127.0.0.1:1/x.pac", 2, 0, False),
    native("Win32Handle", "getDeviceName0", "(Ljava/lang/String;)Ljava/lang/String;", "\\??\\C:"),
    native("VistaFileChooser", "displayDialog0", FILE_DIALOG, 0, "FvnNever", "OK", "C:\\", "a.txt", 0, 0, False, "txt",
           "Text", "*.txt", 0, "One", "booleans:[true]"),
    native("VistaTaskDialog", "show0", TASK_DIALOG, 0, "FvnNever", "Instruction", "Content", 0, 0, 0, "Again",
           "Yes,No", 0),
]


# lists_handles: the call lists handles, so it runs where a crash of Wine's
# server ends no other run.
@pytest.mark.parametrize("function, calls, lists_handles", [
    ("GetStringChars", STRING_CALLS, False),
    ("NewIntArray", [native("Win32Handle", "list0", "()[Ljava/lang/Object;")], True),
    ("GetBooleanArrayElements", STRING_CALLS[-2:-1], False),
])
def test_natives_stop_at_a_failed_jni_call(ws, runtimes, request, function, calls, lists_handles):
    env = request.getfixturevalue("own_prefix") if lists_handles else None
    vm = run_natives(ws, runtimes, calls, vm_options=f"-Dtestvm.fail={function}", env=env)
    assert vm.results == [f"java.lang.OutOfMemoryError: {function}"] * len(calls)
    assert not [w for w in vm.run.windows() if w["caption"] == "FvnNever"]
    assert vm.violations == []
