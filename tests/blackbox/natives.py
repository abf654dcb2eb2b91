"""Natives called from the test VM's script in an installer run, and what
they returned. Each call is one script line; its descriptor comes from the
launcher's registration table, its result from the VM's trace (JSON: byte
arrays as {"hex": ...}, objects as {"class": ..., "fields": {...}})."""
import json
import os
import subprocess
import time
from pathlib import Path

from conftest import BUILD, WINE_ENV, wine
from testvm import INSTALLER, native_table, run_vm

SUPPORT = BUILD / "tests" / "support"
TESTSERVICE = SUPPORT / "testservice" / "testservice.exe"
TESTCHILD = SUPPORT / "testchild" / "testchild.exe"
PIPEPEER = SUPPORT / "pipepeer" / "pipepeer.exe"

# Registration stops at the first class that is not built yet; until all
# are, the test VM binds the natives straight from the launcher's exports.
VM_OPTIONS = "-Dtestvm.bindExports=true"


def descriptor(cls, method):
    for row in native_table()["launcher"]:
        if row["class"].rsplit("/", 1)[-1] == cls and row["method"] == method:
            return row["descriptor"]
    raise KeyError(f"{cls}.{method} is not in the registration table")


class Var:
    """A result kept by an earlier call, as an argument of a later one."""

    def __init__(self, name):
        self.name = name


class Token:
    """An argument written as the script takes it ("hex:0a0b", a class name)."""

    def __init__(self, text):
        self.text = text


def script_token(value):
    """One argument as the script writes it."""
    if isinstance(value, Var):
        return "$" + value.name
    if isinstance(value, Token):
        return value.text
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, (list, tuple)):
        return json.dumps(list(value), ensure_ascii=False)
    assert '"' not in value, "the script cannot quote a double quote"
    return f'"text:{value}"'


def call(cls, method, *args, into=None):
    """The script line of one call; `into` names a variable that keeps the result."""
    words = ["native", cls, method, descriptor(cls, method), *map(script_token, args)]
    return " ".join(words + (["->", into] if into else []))


class NativeRun:
    def __init__(self, vm):
        self.vm = vm

    @property
    def calls(self):
        return self.vm.events("native")

    @property
    def outcomes(self):
        """Each call's result, or {"exception": TEXT} when it left one pending."""
        return [{"exception": c["exception"]} if "exception" in c else c.get("result") for c in self.calls]

    @property
    def results(self):
        """What each native call returned, in call order (None for void)."""
        problems = [c for c in self.calls if "exception" in c or "result" not in c]
        assert not problems, problems
        return [c["result"] for c in self.calls]


def run_calls(ws, runtime, lines, *, vm_options="", env=None, name="setup.exe", **options):
    """Runs an installer whose Java side makes these calls; checks that the
    run ended normally and that no native broke a JNI rule."""
    config = {**INSTALLER, "123": f"{VM_OPTIONS} {vm_options}".strip()}
    vm = run_vm(ws, runtime, config, script="\n".join(lines) + "\n", env=env, name=name, **options)
    assert vm.violations == [], vm.violations
    assert vm.run.code == 0, vm.run.log
    return NativeRun(vm)


def eventually(condition, timeout=30, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        assert time.monotonic() < deadline, f"{what} not reached in {timeout} s"
        time.sleep(0.05)


def start_windows_program(*args, env=None):
    """A Windows program started from the host, running beside the test; its output is discarded."""
    return subprocess.Popen(["wine", *map(str, args)], env={**os.environ, **WINE_ENV, **(env or {})},
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def report_lines(path):
    path = Path(path)
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def reg_values(key):
    """name -> (type, data) of a key's values as `wine reg query` prints them; None when the key is missing."""
    result = wine("reg", "query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values
