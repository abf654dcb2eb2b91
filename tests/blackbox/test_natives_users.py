"""Natives of Win32UserInfo and ACLHandling under Wine: the token's answers
(user SID, elevation, group membership), account names and profile
directories, accounts and groups (Wine's netapi32 answers success and
changes nothing, so a stand-in of ours, tests/support/fakenetapi, takes
its place to show how each answer is mapped), account rights (which Wine
only pretends to store: their call paths), a program started elevated, and
access entries on registry keys (whose ACLs Wine keeps) and files (whose
ACLs it does not)."""
import json
import re
import shutil
import time
import uuid

import pefile
import pytest

from conftest import LAUNCHER, SUPPORT, WIDTH, WINE_ENV, win_path, wine
from platform_natives import console_text, native, printed, run_natives
from testvm import runtimes  # noqa: F401
from widths import SYSTEM_DIR

ACLPROBE = SUPPORT / "aclprobe" / "aclprobe.exe"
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


FAKE_NETAPI = SUPPORT / "fakenetapi" / "netapi32.dll"
SYSTEM_NETAPI = SYSTEM_DIR[WIDTH] / "netapi32.dll"  # where the launcher of the suite's width loads it from
NATIVE_NETAPI = WINE_ENV["WINEDLLOVERRIDES"].replace("mshtml=", "mshtml=;netapi32=n")
OWN_SID, ADMINISTRATORS = "S-1-5-21-0-0-0-1077", "S-1-5-32-544"
ERROR_ALIAS_EXISTS, ERROR_MEMBER_IN_ALIAS, NERR_GROUP_EXISTS, NERR_USER_EXISTS = 1379, 1378, 2223, 2224
NERR_GROUP_NOT_FOUND, NERR_USER_NOT_FOUND = 2220, 2221


@pytest.fixture
def fake_netapi(ws):
    """Our netapi32.dll in the system directory, which runs with a native
    override load instead of Wine's; Wine's file is put back after. Gives
    a function that runs natives with it and returns the run and its calls."""
    saved = ws.root / "netapi32.dll.wine"
    shutil.copyfile(SYSTEM_NETAPI, saved)
    shutil.copyfile(FAKE_NETAPI, SYSTEM_NETAPI)
    log = ws.root / "netapi.jsonl"

    def run(runtimes, lines, answers="", **env):
        log.unlink(missing_ok=True)
        vm = run_natives(ws, runtimes, lines, env={"WINEDLLOVERRIDES": NATIVE_NETAPI, "FVN_FAKENET": answers,
                                                   "FVN_FAKENET_LOG": win_path(log), **env})
        calls = [json.loads(l) for l in log.read_text().splitlines()] if log.exists() else []
        return vm, calls

    yield run
    shutil.copyfile(saved, SYSTEM_NETAPI)


def add_user(group=None, create=False, fail_if_exists=False):
    return user("addUser0", ADD_USER, "fvnuser", "secret-pw", "a comment", group, "group comment" if group else None,
                create, fail_if_exists)


# (group, create, fail if it exists), the library's answers -> the native's text
ADD_USER_CASES = [
    ((None, False, False), "", OWN_SID),
    (("Administrators", True, False), "", f"{OWN_SID} {ADMINISTRATORS} true"),
    (("Administrators", True, False), f"NetLocalGroupAdd={ERROR_ALIAS_EXISTS}", f"{OWN_SID} {ADMINISTRATORS} false"),
    (("Administrators", True, False), f"NetLocalGroupAdd={NERR_GROUP_EXISTS}", f"{OWN_SID} {ADMINISTRATORS} false"),
    (("Administrators", True, True), f"NetLocalGroupAdd={NERR_GROUP_EXISTS}", f"1 {NERR_GROUP_EXISTS}"),
    (("Administrators", True, False), "NetLocalGroupAdd=5", "1 5"),
    (("Administrators", False, False), "", f"{OWN_SID} {ADMINISTRATORS} false"),
    (("fvn-nogroup", False, False), f"NetLocalGroupGetInfo={NERR_GROUP_NOT_FOUND}", f"6 {NERR_GROUP_NOT_FOUND}"),
    ((None, False, False), f"NetUserAdd={NERR_USER_EXISTS}:3", f"2 {NERR_USER_EXISTS} 3"),
    ((None, False, False), f"NetUserGetInfo={NERR_USER_NOT_FOUND}", f"3 {NERR_USER_NOT_FOUND}"),
    (("Administrators", True, False), f"NetLocalGroupAddMembers={ERROR_MEMBER_IN_ALIAS}",
     f"{OWN_SID} {ADMINISTRATORS} true"),
    (("Administrators", True, False), "NetLocalGroupAddMembers=5", "4 5"),
    # A group LookupAccountNameW does not know: the user's SID alone.
    (("fvn-nogroup", True, False), "", OWN_SID),
]


@pytest.mark.parametrize("group, answers, text", ADD_USER_CASES)
def test_add_user_answers(ws, runtimes, fake_netapi, group, answers, text):
    vm, calls = fake_netapi(runtimes, [add_user(*group)], answers)
    assert vm.results == [text]
    assert "secret-pw" not in vm.run.stdout and "secret-pw" not in vm.run.log
    # Whatever the library handed out is given back.
    handed_out = len([c for c in calls if c["call"] in ("NetUserGetInfo", "NetLocalGroupGetInfo")])
    assert len([c for c in calls if c["call"] == "NetApiBufferFree"]) == handed_out
    assert vm.violations == []


def test_add_user_calls(ws, runtimes, fake_netapi):
    vm, calls = fake_netapi(runtimes, [add_user("Administrators", True, False)])
    assert vm.results == [f"{OWN_SID} {ADMINISTRATORS} true"]
    assert calls == [
        {"call": "NetLocalGroupAdd", "server": None, "level": 1, "name": "Administrators", "comment": "group comment"},
        {"call": "NetUserAdd", "server": None, "level": 1, "name": "fvnuser", "password": "secret-pw",
         "comment": "a comment", "priv": 1, "flags": 1, "home": None, "script": None},
        {"call": "NetUserGetInfo", "server": None, "name": "fvnuser", "level": 23},
        {"call": "NetLocalGroupAddMembers", "server": None, "name": "Administrators", "level": 0, "count": 1,
         "sid": OWN_SID},
        {"call": "NetApiBufferFree"},
    ]


def test_add_user_without_a_sid_text(ws, runtimes, fake_netapi):
    vm, _ = fake_netapi(runtimes, [add_user()], FVN_FAKENET_BADSID="1")
    assert vm.results == ["5"]


def test_delete_user_and_group_answers(ws, runtimes, fake_netapi):
    lines = [user("deleteUser0", DELETE, "fvnserver", "fvnuser"), user("deleteLocalGroup0", DELETE, None, "fvngroup")]
    vm, calls = fake_netapi(runtimes, lines, f"NetUserDel={NERR_USER_NOT_FOUND},NetLocalGroupDel={NERR_GROUP_NOT_FOUND}")
    assert vm.results == [NERR_USER_NOT_FOUND, NERR_GROUP_NOT_FOUND]
    assert calls == [{"call": "NetUserDel", "server": "fvnserver", "name": "fvnuser"},
                     {"call": "NetLocalGroupDel", "server": None, "name": "fvngroup"}]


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


def test_a_line_with_a_path_is_in_the_code_page_of_the_console(ws, runtimes):
    # As every other line the launcher writes (it wrote this one in UTF-8).
    missing = win_path(ws.root / "caf\u00e9.txt")
    vm = run_natives(ws, runtimes, [native("ACLHandling", "addACE", ADD_ACE, missing, False, True, False, False, False,
                                           0, None)])
    assert vm.results == [False]
    assert printed(vm) == [console_text(f"GetNamedSecurityInfo Error 2 {missing}")]


def test_account_libraries_are_looked_up_at_run_time():
    imported = {e.dll.decode().lower() for e in pefile.PE(str(LAUNCHER)).DIRECTORY_ENTRY_IMPORT}
    assert not imported & {"netapi32.dll", "userenv.dll", "winhttp.dll", "credui.dll", "ole32.dll", "oleaut32.dll"}
