"""Runtime homes laid out of the test runtime's stand-ins, and their
registration in the prefix's registry.

A home gets a java.exe stand-in (and javaw.exe) in the directories asked for,
a "testruntime.cfg" above each that tells it what to print for "-version",
and a jvm.dll in each VM folder asked for. The stand-in appends every start
to "testruntime.calls" beside its config, so a test can count probes.
"""
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import BUILD, WINE_ENV, win_path

TESTRUNTIME = BUILD / "tests" / "support" / "testruntime"
JAVA_STUB = TESTRUNTIME / "java.exe"
JVM_32 = TESTRUNTIME / "jvm.dll"
JVM_64 = TESTRUNTIME / "x64" / "jvm.dll"

# "-version" reports as real runtimes print them (first line, and the whole
# report of the JDK on the build machine).
JDK17_REPORT = [
    'openjdk version "17.0.15" 2025-04-15',
    "OpenJDK Runtime Environment (build 17.0.15+6-Debian-1deb12u1)",
    "OpenJDK 64-Bit Server VM (build 17.0.15+6-Debian-1deb12u1, mixed mode, sharing)",
]
FIRST_LINES = {
    "1.8.0_201": 'java version "1.8.0_201"',
    "11.0.2": 'openjdk version "11.0.2" 2019-01-15',
    "21-ea": 'openjdk version "21-ea" 2023-09-19',
    "17.0.15": JDK17_REPORT[0],
}


def report_for(version):
    """A "-version" report for a version: a real one where known, else the form of its generation."""
    if version == "17.0.15":
        return list(JDK17_REPORT)
    if version in FIRST_LINES:
        return [FIRST_LINES[version]]
    if version.startswith("1."):
        return [f'java version "{version}"']
    return [f'openjdk version "{version}" 2019-01-15']


@dataclass
class Runtime:
    home: Path
    java: Path  # the executable the search is expected to pick

    @property
    def win_home(self):
        return win_path(self.home)

    @property
    def win_java(self):
        return win_path(self.java)

    def calls(self):
        """Command lines of every start of this runtime's java stand-ins."""
        return [line for calls in self.home.rglob("testruntime.calls")
                for line in calls.read_text().splitlines()]

    def cache_key(self, exe=None):
        """The version-cache key of an executable of this runtime (normalised as the launcher does)."""
        name = win_path(exe or self.java).lower().replace("\\", "/")
        return "HKEY_CURRENT_USER\\SOFTWARE\\tarnwick\\mokru\\jvms\\" + name


def make_runtime(home, version="17.0.15", *, report=None, exit_code=0, hang=False, java_dirs=("bin",),
                 vm_dirs=("bin/client",), javaw=True, tools_jar=False, jvm=JVM_32, files=()):
    """Lays out a runtime home.

    java_dirs: directories (relative to home) that get java.exe (and javaw.exe);
    vm_dirs: directories that get the jvm.dll (`jvm`: JVM_32, JVM_64 or any DLL,
    e.g. the full test VM); files: further relative paths to create (e.g.
    "bin/ucrtbase.dll")."""
    home = Path(home)
    lines = report if report is not None else report_for(version)
    for directory in java_dirs:
        target = home / directory
        target.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(JAVA_STUB, target / "java.exe")
        if javaw:
            shutil.copyfile(JAVA_STUB, target / "javaw.exe")
        config = [f"stderr={line}" for line in lines] + [f"exit={exit_code}"] + (["hang=1"] if hang else [])
        (target.parent / "testruntime.cfg").write_text("\n".join(config) + "\n")
    for directory in vm_dirs:
        (home / directory).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(jvm, home / directory / "jvm.dll")
    if tools_jar:
        (home / "lib").mkdir(parents=True, exist_ok=True)
        (home / "lib" / "tools.jar").write_bytes(b"PK\x05\x06" + bytes(18))
    for name in files:
        (home / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(JVM_32, home / name)
    jre_java = home / "jre" / "bin" / "java.exe"
    return Runtime(home, jre_java if jre_java.exists() else home / java_dirs[0] / "java.exe")


def vm_record(path):
    """What the stand-in jvm.dll recorded: a list of (name, value)."""
    if not Path(path).exists():
        return []
    return [tuple(line.split("=", 1)) for line in Path(path).read_text(encoding="utf-8").splitlines()]


def loaded_dlls(path):
    return [value for name, value in vm_record(path) if name == "loaded"]


# Registry roots as .reg files name them; HKLM\SOFTWARE is what the 32-bit
# launcher sees through the 32-bit view.
MACHINE_32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"
USER = "HKEY_CURRENT_USER\\SOFTWARE"


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def import_reg(lines, workdir):
    """Imports .reg lines in one regedit run."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    reg_file = workdir / f"import{len(list(workdir.glob('import*.reg')))}.reg"
    reg_file.write_text("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n",
                        encoding="utf-16")
    subprocess.run(["wine", "regedit", "/S", win_path(reg_file)], env={**os.environ, **WINE_ENV},
                   capture_output=True, timeout=120, check=True)


@dataclass
class RegistryScratch:
    """Registry entries a test adds; `remove` deletes every key it created
    (with its sub-keys)."""
    workdir: Path
    keys: list = field(default_factory=list)

    def add(self, *entries):
        """Creates each (key, {value name: text}) (full .reg key names) in one import."""
        lines = []
        for key, values in entries:
            if key not in self.keys:
                self.keys.append(key)
            lines.append(f"[{key}]")
            lines += [reg_string(name) + "=" + reg_string(text) for name, text in values.items()]
            lines.append("")
        import_reg(lines, self.workdir)

    def remove(self):
        delete_keys(reversed(self.keys), self.workdir)
        self.keys.clear()


def javasoft(kind, version, home, root=MACHINE_32):
    """A runtime registered as Java installers do, under kind ("JRE", "JDK", ...)."""
    return (f"{root}\\JavaSoft\\{kind}\\{version}", {"JavaHome": win_path(home)})


def current_version(kind, version, root=MACHINE_32):
    return (f"{root}\\JavaSoft\\{kind}", {"CurrentVersion": version})


def located(exe, root=USER):
    """A located record for a java executable (Windows path)."""
    return (f"{root}\\tarnwick\\mokru\\locatedjvms\\" + exe.replace("\\", "/"), {})


def installations(app_id, directories, root=USER):
    return (f"{root}\\tarnwick\\ferrovane\\installations", {app_id: ";".join(directories)})


def delete_keys(keys, workdir):
    """Deletes registry keys (full .reg names) in one regedit run."""
    keys = list(keys)
    if keys:
        import_reg([f"[-{key}]" for key in keys], workdir)


@pytest.fixture
def runtimes(ws):
    """make(name, ...) lays out a runtime home in the test's workspace; the
    version-cache entries of its executables are removed afterwards."""
    made = []

    def make(name, *args, **kwargs):
        runtime = make_runtime(ws.root / name, *args, **kwargs)
        made.append(runtime)
        return runtime

    yield make
    keys = [r.cache_key(exe) for r in made for exe in r.home.rglob("java*.exe")]
    delete_keys(keys, ws.root / "reg")
