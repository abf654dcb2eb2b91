"""Service natives (Win32Services) called from the Java side: install,
start with arguments, query, reconfigure, stop and remove a real service
(tests/support/testservice), and the error codes of each path. The
configuration is read back from the service's registry key with `wine reg`."""
import shutil
import uuid

import pytest

from conftest import win_path, wine
from natives import run_natives
from support_programs import TESTCHILD, TESTSERVICE, call, eventually, reg_values, report_lines
from scratch_prefixes import scratch_prefix  # noqa: F401  (fixture)
from testvm import runtimes  # noqa: F401

SERVICES_KEY = r"HKLM\System\CurrentControlSet\Services"
NO_CHANGE = -1
STOPPED, RUNNING = -1, -4
ALREADY_EXISTS, MISSING, ALREADY_RUNNING, NOT_ACTIVE, NO_DISPATCHER = 1073, 1060, 1056, 1062, 1053
NOT_SUPPORTED_BY_WINE = 124  # ChangeServiceConfig2W's delayed-start setting


def svc(method, *args):
    return call("Win32Services", method, *args)


class Service:
    def __init__(self, ws, stop=(), env=None):
        self.env = env  # of the prefix the service is installed in
        # Services are machine-wide in the prefix: a name of its own for each test.
        self.name = "fvntest_" + uuid.uuid4().hex[:12]
        self.exe = ws.root / "testservice.exe"
        shutil.copy(TESTSERVICE, self.exe)
        self.report = ws.root / "service.txt"
        # stop: the service's stop delay, wait hint and check-point interval in ms
        self.binary = " ".join([win_path(self.exe), win_path(self.report), *map(str, stop)])
        self.key = SERVICES_KEY + "\\" + self.name

    def state(self):
        out = wine("sc", "query", self.name, env=self.env).stdout.decode("utf-8", "replace")
        return next((line.split()[-1] for line in out.splitlines() if "STATE" in line), None)

    def await_state(self, state):
        eventually(lambda: self.state() == state, what=f"service state {state}")

    def remove(self):
        if self.state() not in (None, "STOPPED"):
            wine("sc", "stop", self.name, env=self.env)
            eventually(lambda: self.state() in (None, "STOPPED"), what="service stopped")
        wine("sc", "delete", self.name, env=self.env)


@pytest.fixture
def service_of(ws):
    """service_of(stop=()): a service name and binary of this test, removed at the end."""
    made = []

    def make(stop=(), env=None):
        made.append(Service(ws, stop, env))
        return made[-1]

    yield make
    for service in made:
        service.remove()


def test_install_start_query_stop_uninstall(ws, runtimes, service_of):
    s = service_of()
    _, first = run_natives(ws, runtimes, [
        svc("installService0", s.name, "Ferrovane test service", s.binary),
        svc("installService0", s.name, "Ferrovane test service", s.binary),
        svc("queryStatus0", s.name),
        svc("getStartType0", s.name),
        svc("getServiceBinary0", s.name),
        svc("startService0", s.name, ["first arg", "zweite \u00fc"]),
    ])
    assert first == [0, ALREADY_EXISTS, STOPPED, -3, s.binary, 0]
    values = reg_values(s.key)
    assert values["DisplayName"] == ("REG_SZ", "Ferrovane test service")
    assert values["ImagePath"] == ("REG_SZ", s.binary)
    assert values["ObjectName"] == ("REG_SZ", "LocalSystem")
    assert values["Start"] == ("REG_DWORD", "0x3") and values["Type"] == ("REG_DWORD", "0x10")

    s.await_state("RUNNING")
    eventually(lambda: report_lines(s.report), what="the service's report")
    assert report_lines(s.report) == [f"start [{s.name}] [first arg] [zweite \u00fc]"]

    _, second = run_natives(ws, runtimes, [
        svc("queryStatus0", s.name),
        svc("startService0", s.name, None),
        svc("stopService0", s.name, 10000),
        svc("queryStatus0", s.name),
        svc("stopService0", s.name, 10000),
    ])
    assert second == [RUNNING, ALREADY_RUNNING, 0, STOPPED, NOT_ACTIVE]
    assert report_lines(s.report)[-1] == "stop"

    _, third = run_natives(ws, runtimes, [
        svc("uninstallService0", s.name),
        svc("uninstallService0", s.name),
        svc("queryStatus0", s.name),
        svc("getServiceBinary0", s.name),
    ])
    assert third == [0, MISSING, MISSING, f" {MISSING}"]
    assert reg_values(s.key) is None


@pytest.mark.parametrize("arguments", [None, []], ids=["null", "empty"])
def test_start_without_arguments(ws, runtimes, service_of, arguments):
    s = service_of()
    vm, results = run_natives(ws, runtimes, [svc("installService0", s.name, "no arguments", s.binary),
                                  svc("startService0", s.name, arguments)])
    assert results == [0, 0]
    eventually(lambda: report_lines(s.report), what="the service's report")
    # The service manager passes the service name only.
    assert report_lines(s.report) == [f"start [{s.name}]"]


@pytest.mark.parametrize("arguments", [[None], ["first", None]], ids=["null", "null-after-text"])
def test_start_with_a_null_argument(ws, runtimes, service_of, scratch_prefix, arguments):
    # Refused before the service manager is asked. (Asked first, it answered
    # 998 and stayed locked, every later start 1055: a prefix of its own.)
    prefix = scratch_prefix("services")
    s = service_of(env=prefix.env)
    vm, results = run_natives(ws, runtimes, [svc("installService0", s.name, "null argument", s.binary),
                                             svc("startService0", s.name, arguments), svc("queryStatus0", s.name),
                                             svc("startService0", s.name, ["first"])], env=prefix.env)
    assert results == [0, 87, STOPPED, 0]
    eventually(lambda: report_lines(s.report), what="the service's report")
    assert report_lines(s.report) == [f"start [{s.name}] [first]"]


@pytest.mark.parametrize("stop, result", [
    ((5000, 100), 50001),       # no check-point advance, and the short wait hint has run out
    ((1500, 5000), 0),          # the wait hint covers the whole stop
    ((3000, 1000, 100), 0),     # every check-point advance renews the wait hint
], ids=["hint-runs-out", "within-hint", "advancing"])
def test_stop_wait_with_a_time_out_of_zero(ws, runtimes, service_of, stop, result):
    s = service_of(stop)
    run_natives(ws, runtimes, [svc("installService0", s.name, "slow stop", s.binary), svc("startService0", s.name, None)])
    s.await_state("RUNNING")
    vm, results = run_natives(ws, runtimes, [svc("stopService0", s.name, 0), svc("queryStatus0", s.name)])
    # -3: SERVICE_STOP_PENDING
    assert results == [result, -3 if result else STOPPED]
    s.await_state("STOPPED")


def test_change_configuration_and_read_it_back(ws, runtimes, service_of):
    s = service_of()
    moved = f"{win_path(s.exe)} {win_path(ws.root / 'other.txt')}"
    vm, results = run_natives(ws, runtimes, [
        svc("installService0", s.name, "before", s.binary),
        svc("changeServiceConfig0", s.name, "after", moved, NO_CHANGE, 2, "dep1,,dep2", "NT AUTHORITY\\System", None,
            "what it does"),
        svc("getStartType0", s.name),
        svc("getServiceBinary0", s.name),
    ])
    assert results == [0, 0, -2, moved]
    values = reg_values(s.key)
    assert values["DisplayName"] == ("REG_SZ", "after")
    assert values["ImagePath"] == ("REG_SZ", moved)
    assert values["Start"] == ("REG_DWORD", "0x2") and values["Type"] == ("REG_DWORD", "0x10")
    assert values["DependOnService"] == ("REG_MULTI_SZ", "dep1\\0dep2")
    assert values["ObjectName"] == ("REG_SZ", "LocalSystem")
    assert values["Description"] == ("REG_SZ", "what it does")

    # Null texts keep their settings, except the dependencies: every change replaces them.
    vm, results = run_natives(ws, runtimes, [svc("changeServiceConfig0", s.name, None, None, NO_CHANGE, NO_CHANGE, None,
                                      "nt authority\\system", None, None)])
    assert results == [0]
    values = reg_values(s.key)
    assert values["DisplayName"] == ("REG_SZ", "after") and values["ImagePath"] == ("REG_SZ", moved)
    assert values.get("DependOnService", ("REG_MULTI_SZ", "")) == ("REG_MULTI_SZ", "")
    # Only the exact spellings become LocalSystem.
    assert values["ObjectName"] == ("REG_SZ", "nt authority\\system")
    assert values["Description"] == ("REG_SZ", "what it does")


def test_failure_actions_and_delayed_start_under_wine(ws, runtimes, service_of):
    # Wine accepts failure actions without storing them and refuses the delayed start with 124:
    # the natives pass both answers on.
    s = service_of()
    vm, results = run_natives(ws, runtimes, [
        svc("installService0", s.name, "failure actions", s.binary),
        svc("setRestartServiceConfig0", s.name, False, 1000, 0, 60),
        svc("setRestartServiceConfig0", s.name, True, 1000, 0, 60),
        svc("setRestartServiceConfig0", s.name, True, 1000, 3, 60),
        # A number of restarts below zero, or above the manager's 1,024 actions with the
        # final one, is refused only where it would size the list.
        svc("setRestartServiceConfig0", s.name, True, 1000, -1, 60),
        svc("setRestartServiceConfig0", s.name, False, 1000, -1, 60),
        svc("setRestartServiceConfig0", s.name, True, 1000, 1023, 60),
        svc("setRestartServiceConfig0", s.name, True, 1000, 1024, 60),
        svc("setRestartServiceConfig0", s.name, False, 1000, 0x7FFFFFFF, 60),
        # Lists no process should build: 2 GB (which a 64-bit process can hold, and
        # then took the process down handing it over), and one of 16 GB.
        svc("setRestartServiceConfig0", s.name, True, 1000, (1 << 28) - 1, 60),
        svc("setRestartServiceConfig0", s.name, True, 1000, 0x7FFFFFFF, 60),
        svc("setDelayedAutoStart0", s.name, True),
        svc("setDelayedAutoStart0", s.name, False),
    ])
    assert results == [0, 0, 0, 0, 87, 0, 0, 87, 0, 87, 87, NOT_SUPPORTED_BY_WINE, NOT_SUPPORTED_BY_WINE]


def test_every_method_reports_a_missing_service(ws, runtimes):
    name = "fvntest_missing_" + uuid.uuid4().hex[:8]
    vm, results = run_natives(ws, runtimes, [
        svc("uninstallService0", name),
        svc("startService0", name, None),
        svc("stopService0", name, 1000),
        svc("queryStatus0", name),
        svc("getStartType0", name),
        svc("getServiceBinary0", name),
        svc("setDelayedAutoStart0", name, True),
        svc("setRestartServiceConfig0", name, True, 1000, 0, 60),
        svc("changeServiceConfig0", name, "x", None, NO_CHANGE, NO_CHANGE, None, None, None, None),
    ])
    assert results == [MISSING] * 5 + [f" {MISSING}"] + [MISSING] * 3


def test_start_of_a_program_that_is_no_service(ws, runtimes, service_of):
    s = service_of()
    program = ws.root / "testchild.exe"
    shutil.copy(TESTCHILD, program)
    missing = win_path(ws.root / "missing.exe")
    other = service_of()
    vm, results = run_natives(ws, runtimes, [
        # Ends at once (no arguments) without contacting the service manager.
        svc("installService0", s.name, "not a service", win_path(program)),
        svc("startService0", s.name, None),
        svc("installService0", other.name, "missing program", missing),
        svc("startService0", other.name, None),
    ])
    assert results == [0, NO_DISPATCHER, 0, 2]


def test_without_memory_for_java_strings(ws, runtimes):
    # The VM's OutOfMemoryError stays pending, and no native makes a further JNI call after it.
    name = "fvntest_missing_" + uuid.uuid4().hex[:8]
    vm, results = run_natives(ws, runtimes, [
        svc("installService0", name, "never", "C:\\never.exe"),
        svc("changeServiceConfig0", name, "x", None, NO_CHANGE, NO_CHANGE, None, None, None, None),
        svc("startService0", name, ["a"]),
        svc("getServiceBinary0", name),
    ], exceptions=True, vm_options="-Dtestvm.fail=GetStringChars")
    assert [o.split(":")[0] for o in results] == ["java.lang.OutOfMemoryError"] * 4
    assert reg_values(SERVICES_KEY + "\\" + name) is None
