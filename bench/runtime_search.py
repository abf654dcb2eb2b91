#!/usr/bin/python3
"""Runs the runtime search over 20 registered runtimes twice and prints, for
each run, how many runtime processes it started and how long the search took.
The second run takes every version from the per-user cache: 0 starts expected.

A benchmark, not a test: it prints figures and asserts nothing about speed.
It registers runtimes in the build prefix's registry (and removes them
afterwards), so do not run it while the tests run on the same build.
"""
import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("FVN_BUILD", REPO / "build"))
for name, default in (("FVN_BUILD", BUILD), ("FVN_LAUNCHER", BUILD / "src/c/windows/launcher.exe"),
                      ("FVN_PACK", BUILD / "host/ferrovane-pack"),
                      ("WINDRIVER_EXE", BUILD / "tests/support/windriver/windriver.exe"),
                      ("WINEPREFIX", BUILD / "wineprefix")):
    os.environ.setdefault(name, str(default))
sys.path.insert(0, str(REPO / "tests/blackbox"))

import conftest  # noqa: E402
from runtimes import USER, RegistryScratch, delete_keys, located, make_runtime, run_search  # noqa: E402

SESSION = REPO / "tests/support/wine-session.sh"
STAMP = re.compile(r"^\[(\d+):(\d+)\] ")


def log_seconds(run, line_start):
    """Launcher-side time of the first log line that starts with line_start."""
    for line in run.log.splitlines():
        m = STAMP.match(line)
        if m and line[m.end():].startswith(line_start):
            return int(m.group(1)) + int(m.group(2)) / 1000
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runtimes", type=int, default=20)
    args = parser.parse_args()

    root = conftest.DRIVE_C / "bench" / "runtime_search"
    subprocess.run(["rm", "-rf", str(root)], check=True)
    ws = conftest.Workspace(root)
    homes = [make_runtime(root / f"rt{i:02d}", f"11.0.{i}") for i in range(1, args.runtimes + 1)]
    registry = RegistryScratch(root / "reg")
    env = {**os.environ, "FVN_BUILD": str(BUILD)}
    subprocess.run([str(SESSION), "start"], env=env, check=True)
    try:
        registry.add(*[located(r.win_java, USER) for r in homes])
        print(f"{len(homes)} runtimes registered as located records; search sequence Y")
        for number in (1, 2):
            starts_before = sum(len(r.calls()) for r in homes)
            began = time.monotonic()
            result = run_search(ws, {"128": "Y"})
            wall = time.monotonic() - began
            starts = sum(len(r.calls()) for r in homes) - starts_before
            search = (log_seconds(result.run, "Loading of JVM-DLL successful") or 0) - \
                (log_seconds(result.run, "Searching for a JVM") or 0)
            probes = sum(1 for l in result.lines if l.startswith("got version from execution"))
            print(f"run {number}: {starts} process starts, {probes} probes, search {search:.3f} s, "
                  f"whole run {wall:.2f} s, found: {result.found()}")
    finally:
        registry.remove()
        delete_keys([r.cache_key() for r in homes], root / "reg")
        subprocess.run([str(SESSION), "stop"], env=env)


if __name__ == "__main__":
    main()
