"""The natives' tests' own programs (tests/support: a service, child
processes, a pipe peer), started beside an installer run, and what they
report; native calls written with the registration table's descriptors."""
import os
import subprocess
import time
from pathlib import Path

from conftest import SUPPORT, WINE_ENV, wine
from natives import native
from testvm import native_table

TESTSERVICE = SUPPORT / "testservice" / "testservice.exe"
TESTCHILD = SUPPORT / "testchild" / "testchild.exe"
PIPEPEER = SUPPORT / "pipepeer" / "pipepeer.exe"


def descriptor(cls, method):
    for row in native_table()["launcher"]:
        if row["class"].rsplit("/", 1)[-1] == cls and row["method"] == method:
            return row["descriptor"]
    raise KeyError(f"{cls}.{method} is not in the registration table")


def call(cls, method, *args, into=None):
    """The script line of one call of a platform class's native; `into` names a variable that keeps the result."""
    return native(cls, method, descriptor(cls, method), *args) + (f" -> {into}" if into else "")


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
