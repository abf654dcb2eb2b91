"""Runtime homes laid out of the test runtime's stand-ins, and their
registration in the prefix's registry.

A home gets a java.exe stand-in (and javaw.exe) in the directories asked for,
a "testruntime.cfg" above each that tells it what to print for "-version",
and a jvm.dll in each VM folder asked for. The stand-in appends every start
to "testruntime.calls" beside its config, so a test can count probes.
"""
import shutil
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import SUPPORT, WIDTH, win_path, wine
from widths import OTHER, STUB_JVM

TESTRUNTIME = SUPPORT / "testruntime"
JAVA_STUB = TESTRUNTIME / "java.exe"
JVM = TESTRUNTIME / "jvm.dll"  # of the launcher's width
JVM_OTHER_WIDTH = STUB_JVM[OTHER[WIDTH]]  # one the launcher's process cannot load
JVM_NO_ENTRY = TESTRUNTIME / "noentry" / "jvm.dll"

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
    return [f'openjdk version "{version}"']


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


def make_runtime(home, version="17.0.15", *, report=None, exit_code=0, hang=False, hold=None, java_dirs=("bin",),
                 vm_dirs=("bin/client",), javaw=True, tools_jar=False, jvm=JVM, files=()):
    """Lays out a runtime home.

    hold: the stand-in answers only once a file of this name exists in home;
    java_dirs: directories (relative to home) that get java.exe (and javaw.exe);
    vm_dirs: directories that get the jvm.dll (`jvm`: JVM, JVM_OTHER_WIDTH or any DLL,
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
        config += [f"hold={hold}"] if hold else []
        (target.parent / "testruntime.cfg").write_text("\n".join(config) + "\n")
    for directory in vm_dirs:
        (home / directory).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(jvm, home / directory / "jvm.dll")
    if tools_jar:
        (home / "lib").mkdir(parents=True, exist_ok=True)
        (home / "lib" / "tools.jar").write_bytes(b"PK\x05\x06" + bytes(18))
    for name in files:
        (home / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(JVM, home / name)
    jre_java = home / "jre" / "bin" / "java.exe"
    return Runtime(home, jre_java if jre_java.exists() else home / java_dirs[0] / "java.exe")


@dataclass
class SearchRun:
    run: object  # conftest.Run
    record: list  # (name, value) lines the stand-in jvm.dll wrote

    @property
    def lines(self):
        return self.run.log_lines()

    @property
    def loaded(self):
        """The VM libraries that were loaded, as the stand-in saw its own path."""
        return [value.lower() for name, value in self.record if name == "loaded"]

    def recorded(self, name):
        return [value for n, value in self.record if n == name]

    def found(self):
        return "Loading of JVM-DLL successful" in self.lines


def run_search(ws, config, *, files=(), env=None, name="setup.exe", **options):
    """Packs an installer with the given configuration and runs it quietly."""
    exe = ws.pack({"config": config, "files": list(files)}, name=name)
    record = ws.root / "vm-record.txt"
    record.unlink(missing_ok=True)
    run = ws.run(exe, "-q", env={"FVN_TESTJVM_RECORD": win_path(record), **(env or {})}, **options)
    return SearchRun(run, vm_record(record))


def lines_after(lines, start):
    """The lines after the first one equal to start."""
    return lines[lines.index(start) + 1:]


def vm_record(path):
    """What the stand-in jvm.dll recorded: a list of (name, value)."""
    if not Path(path).exists():
        return []
    return [tuple(line.split("=", 1)) for line in Path(path).read_text(encoding="utf-8").splitlines()]


# Key prefixes; keys are written and read in the launcher's default view
# (HKLM\SOFTWARE has one per width, HKCU\SOFTWARE is shared).
MACHINE = "HKLM\\SOFTWARE"
USER = "HKCU\\SOFTWARE"


def run_reg(commands, workdir, check=True, view=WIDTH):
    """Runs reg.exe command lines in one Wine start, in a registry view (32
    or 64); with check, the first failing one fails."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    script = workdir / f"reg{len(list(workdir.glob('reg*.cmd')))}.cmd"
    stop = "if errorlevel 1 exit /b 1\r\n" if check else ""
    script.write_text("@echo off\r\n" + "".join(f"reg {c} /reg:{view} >nul 2>nul\r\n{stop}" for c in commands))
    result = wine("cmd", "/c", win_path(script))
    assert not check or result.returncode == 0, script.read_text()


@dataclass
class RegistryScratch:
    """Registry entries a test adds (in a registry view, 32 or 64); `remove`
    deletes every key it created (with its sub-keys)."""
    workdir: Path
    view: int = WIDTH
    keys: list = field(default_factory=list)

    def add(self, *entries):
        """Creates each (key, {value name: text}) in one Wine start."""
        commands = []
        for key, values in entries:
            if key not in self.keys:
                self.keys.append(key)
            commands += [f'add "{key}" /f'] + [f'add "{key}" /v "{n}" /d "{t}" /f' for n, t in values.items()]
        run_reg(commands, self.workdir, view=self.view)

    def remove(self):
        delete_keys(reversed(self.keys), self.workdir, self.view)
        self.keys.clear()


def javasoft(kind, version, home, root=MACHINE):
    """A runtime registered as Java installers do, under kind ("JRE", "JDK", ...)."""
    return (f"{root}\\JavaSoft\\{kind}\\{version}", {"JavaHome": win_path(home)})


def current_version(kind, version, root=MACHINE):
    return (f"{root}\\JavaSoft\\{kind}", {"CurrentVersion": version})


def located(exe, root=USER):
    """A located record for a java executable (Windows path)."""
    return (f"{root}\\tarnwick\\mokru\\locatedjvms\\" + exe.replace("\\", "/"), {})


def installations(app_id, directories, root=USER):
    return (f"{root}\\tarnwick\\ferrovane\\installations", {app_id: ";".join(directories)})


def delete_keys(keys, workdir, view=WIDTH):
    """Deletes registry keys in one Wine start."""
    keys = list(keys)
    if keys:
        run_reg([f'delete "{key}" /f' for key in keys], workdir, check=False, view=view)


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


@pytest.fixture
def found_runtime(runtimes):
    """Wine environment naming a runtime the search accepts but whose stand-in
    VM refuses to start: a GUI run goes on to box 1005 instead of waiting in the
    locate-or-download dialog."""
    return {"FERROVANE_JAVA_HOME": runtimes("jre").win_home}
