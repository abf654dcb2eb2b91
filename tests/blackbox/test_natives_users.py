"""Natives of Win32UserInfo and ACLHandling under Wine: the token's answers
(user SID, elevation, group membership), account names and profile
directories, accounts, groups and account rights (which Wine only pretends
to change: their call paths and result mapping), a program started
elevated, and access entries on registry keys (whose ACLs Wine keeps) and
files (whose ACLs it does not)."""
import re
import time
import uuid

import pefile
import pytest

from conftest import BUILD, LAUNCHER, WINE_ENV, host_path, win_path, wine
from platform_natives import native, printed, run_natives
from testvm import runtimes  # noqa: F401

ACLPROBE = BUILD / "tests" / "support" / "aclprobe" / "aclprobe.exe"
USER_SID = "()Ljava/lang/String;"
ELEVATION = "()I"
MEMBER = "(I)Z"
ACCOUNT_NAME = "(Ljava/lang/String;Z)Ljava/lang/String;"
PROFILE = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"
ADD_USER = ("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)"
            "Ljava/lang/String;")
DELETE = "(Ljava/lang/String;Ljava/lang/String;)I"
LSA_RIGHT = "(Ljava/lang/String;Ljava/lang/String;Z)Z"
EXECUTE = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z"
ADD_ACE = "(Ljava/lang/String;ZZZZZILjava/lang/String;)Z"
UNKNOWN_SID = "S-1-5-21-0-0-0-1077"  # same domain as the prefix's user, no such account
ERROR_NONE_MAPPED, ERROR_INVALID_SID = 1332, 1337


def user(method, descriptor, *args):
    return native("Win32UserInfo", method, descriptor, *args)


def prefix_account():
    """(SID, user, computer) of the prefix's user, from the profile list and the environment."""
    profiles = wine("reg", "query", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList").stdout.decode()
    sids = re.findall(r"ProfileList\\(S-1-5-21-[\d-]+)", profiles)
    assert len(sids) == 1, profiles
    names = wine("cmd", "/c", "echo %USERNAME%/%COMPUTERNAME%").stdout.decode().strip().split("/")
    return sids[0], names[0], names[1]


def test_the_token_answers(ws, runtimes):
    sid, _, _ = prefix_account()
    vm = run_natives(ws, runtimes, [user("getUserSid0", USER_SID), user("getElevationType0", ELEVATION)] +
                     [user("isMemberOfGroup0", MEMBER, rid) for rid in (544, 545, 547, 555)])
    # Wine's token: an elevated administrator (full elevation type) in Administrators and Users.
    assert vm.results == [sid, 2, True, True, False, False]
    assert vm.violations == [] and vm.run.code == 0


def test_account_names(ws, runtimes):
    sid, name, computer = prefix_account()
    cases = [
        ("S-1-5-18", "NT AUTHORITY\\System", "NT AUTHORITY\\System"),
        ("S-1-5-19", "NT AUTHORITY\\LocalService", "NT AUTHORITY\\LocalService"),
        ("S-1-5-20", "NT AUTHORITY\\NetworkService", "NT AUTHORITY\\NetworkService"),
        ("S-1-5-32-544", ".\\Administrators", "Administrators"),
        ("S-1-5-32-545", ".\\Users", "Users"),
        (sid, f"{computer}\\{name}", name),
        (UNKNOWN_SID, f" {ERROR_NONE_MAPPED}", f" {ERROR_NONE_MAPPED}"),
        ("not a sid", f" {ERROR_INVALID_SID}", f" {ERROR_INVALID_SID}"),
    ]
    vm = run_natives(ws, runtimes, [user("getAccountName0", ACCOUNT_NAME, s, only) for s, _, _ in cases
                                    for only in (False, True)])
    assert vm.results == [answer for _, full, bare in cases for answer in (full, bare)]
    assert vm.violations == []


def test_profile_directories(ws, runtimes):
    sid, _, _ = prefix_account()
    password = f"pw-{uuid.uuid4().hex}"
    cases = [
        ("S-1-5-18", " no user account"),
        ("S-1-5-19", " no user account"),
        ("S-1-5-20", " no user account"),
        ("not a sid", f" could not convert sid {ERROR_INVALID_SID}"),
        (UNKNOWN_SID, f" could not look up account name {ERROR_NONE_MAPPED}"),
        # Wine's LogonUserW succeeds with a token that is no handle, which the
        # profile lookup then refuses (ERROR_INVALID_HANDLE).
        (sid, " could not get user profile dir 6"),
    ]
    vm = run_natives(ws, runtimes, [user("getUserProfileDirectory0", PROFILE, s, password) for s, _ in cases])
    assert vm.results == [answer for _, answer in cases]
    assert password not in vm.run.stdout and password not in vm.run.log
    assert vm.violations == []


def test_user_and_group_calls(ws, runtimes):
    # Wine's NetUserAdd and NetLocalGroup* answer success and change nothing,
    # and it has no level-23 user information (NERR_InternalError 2140):
    # every creation ends as error number 3.
    group = f"fvn-g-{uuid.uuid4().hex[:8]}"
    calls = [
        user("addUser0", ADD_USER, "fvnuser", "pw", "comment", None, None, False, False),
        user("addUser0", ADD_USER, "fvnuser", "pw", "comment", group, "group comment", True, False),
        user("addUser0", ADD_USER, "fvnuser", "pw", "comment", "Administrators", "", True, True),
        user("addUser0", ADD_USER, "fvnuser", "pw", "comment", "Administrators", "", False, False),
        user("deleteUser0", DELETE, None, "fvnuser"),
        user("deleteLocalGroup0", DELETE, None, group),
    ]
    vm = run_natives(ws, runtimes, calls)
    assert vm.results == ["3 2140"] * 4 + [0, 0]
    assert vm.violations == []


def test_without_the_account_library(ws, runtimes):
    overrides = WINE_ENV["WINEDLLOVERRIDES"].replace("mshtml=", "mshtml,netapi32=")
    calls = [
        user("addUser0", ADD_USER, "fvnuser", "pw", "comment", None, None, False, False),
        user("deleteUser0", DELETE, None, "fvnuser"),
        user("deleteLocalGroup0", DELETE, None, "fvngroup"),
        user("getAccountName0", ACCOUNT_NAME, "S-1-5-32-544", False),
    ]
    vm = run_natives(ws, runtimes, calls, env={"WINEDLLOVERRIDES": overrides})
    assert vm.results == [None, -1, -1, ".\\Administrators"]
    assert vm.violations == []


def test_account_rights(ws, runtimes):
    # Wine's LsaAddAccountRights and LsaRemoveAccountRights store nothing.
    calls = [
        user("setLsaAccountRight0", LSA_RIGHT, "S-1-5-32-544", "SeServiceLogonRight", True),
        user("setLsaAccountRight0", LSA_RIGHT, "Administrators", "SeServiceLogonRight", False),
        user("setLsaAccountRight0", LSA_RIGHT, "Administrators", None, False),
        user("setLsaAccountRight0", LSA_RIGHT, f"fvn-nobody-{uuid.uuid4().hex[:8]}", "SeServiceLogonRight", True),
        user("setLsaAccountRight0", LSA_RIGHT, None, "SeServiceLogonRight", True),
    ]
    vm = run_natives(ws, runtimes, calls)
    assert vm.results == [True, True, True, False, False]
    assert vm.violations == []


def test_execute_elevated_starts_the_program(ws, runtimes):
    marker = ws.root / "elevated.txt"
    calls = [
        user("executeElevated0", EXECUTE, "C:\\windows\\system32\\cmd.exe", f"/c echo started> {win_path(marker)}",
             win_path(ws.root), 0),
        user("executeElevated0", EXECUTE, win_path(ws.root / "missing.exe"), None, None, 1),
    ]
    vm = run_natives(ws, runtimes, calls)
    assert vm.results == [True, False]
    deadline = time.monotonic() + 20
    # The child runs on after the installer has ended.
    while not (marker.exists() and marker.read_text().strip()) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert marker.read_text().strip() == "started"
    assert vm.violations == []


def acl(kind, name):
    result = wine(ACLPROBE, kind, name)
    assert result.returncode == 0, result.stdout
    return result.stdout.decode().strip()


@pytest.fixture
def test_key():
    """A fresh key under HKCU\\Software, as the access-control functions name it."""
    name = f"fvn-acl-{uuid.uuid4().hex[:12]}"
    wine("reg", "add", f"HKCU\\Software\\{name}", "/f", check=True)
    yield f"CURRENT_USER\\Software\\{name}"
    wine("reg", "delete", f"HKCU\\Software\\{name}", "/f")


# (read, write, execute, all), trustee kind, account -> the entry in SDDL
ACE_CASES = [
    ((True, False, False, False), 0, None, "(A;OICI;GR;;;WD)"),
    ((True, True, False, False), 1, None, "(A;OICI;GWGR;;;AU)"),
    ((False, False, True, True), 5, None, "(A;OICI;GAGX;;;PU)"),
    ((True, False, False, False), 3, "S-1-5-32-545", "(A;OICI;GR;;;BU)"),
    ((False, True, False, False), 3, "Administrators", "(A;OICI;GW;;;BA)"),
    ((False, False, False, False), 7, None, "(A;OICI;;;;WD)"),
]


@pytest.mark.parametrize("flags, kind, account, entry", ACE_CASES,
                         ids=["everyone-read", "authenticated-read-write", "power-users-all-execute",
                              "sid-string", "account-name", "no-access-flag"])
def test_access_entry_on_a_registry_key(ws, runtimes, test_key, flags, kind, account, entry):
    before = acl("key", test_key)
    vm = run_natives(ws, runtimes, [native("ACLHandling", "addACE", ADD_ACE, test_key, True, *flags, kind, account)])
    assert vm.results == [True]
    after = acl("key", test_key)
    # The new entry goes in front of the entries the key had.
    assert after == "D:" + entry + before[2:]
    assert printed(vm) == [] and vm.violations == []


def test_access_entry_failures(ws, runtimes, test_key):
    file = ws.root / "plain.txt"
    file.write_text("x")
    missing = win_path(ws.root / "missing.txt")
    nobody = f"fvn-nobody-{uuid.uuid4().hex[:8]}"
    calls = [
        native("ACLHandling", "addACE", ADD_ACE, missing, False, True, False, False, False, 0, None),
        native("ACLHandling", "addACE", ADD_ACE, test_key, True, True, False, False, False, 3, nobody),
        native("ACLHandling", "addACE", ADD_ACE, None, False, True, False, False, False, 0, None),
        # Wine does not keep file ACLs: only the call path shows.
        native("ACLHandling", "addACE", ADD_ACE, win_path(file), False, True, False, False, False, 1, None),
    ]
    before = acl("key", test_key)
    vm = run_natives(ws, runtimes, calls)
    assert vm.results == [False, False, False, True]
    assert printed(vm) == [f"GetNamedSecurityInfo Error 2 {missing}"]
    assert acl("key", test_key) == before
    assert vm.violations == []


def test_account_libraries_are_looked_up_at_run_time():
    imported = {e.dll.decode().lower() for e in pefile.PE(str(LAUNCHER)).DIRECTORY_ENTRY_IMPORT}
    assert not imported & {"netapi32.dll", "userenv.dll", "winhttp.dll", "credui.dll", "oleaut32.dll"}
