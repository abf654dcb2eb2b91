"""The launcher of each processor width, and the stand-ins of a Java runtime
of each width (the 64-bit ones come from the x86-64 sub-build in build/x64)."""
import os
from pathlib import Path

from conftest import BUILD, DRIVE_C

BUILD64 = BUILD / "x64"
LAUNCHER64 = Path(os.environ.get("FVN_LAUNCHER64", BUILD64 / "src" / "c" / "windows" / "launcher64.exe"))
LAUNCHERS = {32: Path(os.environ["FVN_LAUNCHER"]), 64: LAUNCHER64}
OTHER = {32: 64, 64: 32}


def of_each_width(relative):
    """A program's path in the build tree of each width."""
    return {32: BUILD / relative, 64: BUILD64 / relative}


# The minimal jvm.dll (tests/support/testruntime) and the test VM (tests/support/testvm).
STUB_JVM = of_each_width("tests/support/testruntime/jvm.dll")
# The stand-in java.exe: a shipped runtime's programs must match the launcher too.
JAVA_STUBS = of_each_width("tests/support/testruntime/java.exe")
TESTVM_DIR = of_each_width("tests/support/testvm")
# The natives' test child (tests/support/testchild) of each width.
TESTCHILDREN = of_each_width("tests/support/testchild/testchild.exe")

# `wine reg`'s switch for the registry view a process of each width reads and writes by default.
REG_VIEW = {32: "/reg:32", 64: "/reg:64"}
# The directory a process of each width finds as its system directory (a
# 32-bit one is redirected from system32 to syswow64).
SYSTEM_DIR = {32: DRIVE_C / "windows" / "syswow64", 64: DRIVE_C / "windows" / "system32"}
