"""Session for windriver's tests: the two exes, an X display, a Wine prefix
with a persistent wineserver, and helpers that run windriver and wdprobe.

Paths come from WINDRIVER_EXE, WDPROBE_EXE and WINEPREFIX when set; without
WINEPREFIX a throwaway 32-bit prefix is made for the session, without DISPLAY
a private Xvfb is started."""
import contextlib
import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[4]
DEFAULT_BUILD = REPO / "build" / "tests" / "support" / "windriver"
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def windows_path(path):
    """The prefix maps Z: to the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def executable(variable, name):
    path = Path(os.environ.get(variable) or DEFAULT_BUILD / name)
    if not path.is_file():
        pytest.fail(f"{path} not found: build the windriver targets or set {variable}")
    return path


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), **QUIET)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        pytest.fail("Xvfb did not start")
    return server, ":" + number


def stop(process):
    process.terminate()
    process.wait()


@dataclass
class Session:
    env: dict
    windriver: Path
    wdprobe: Path


@pytest.fixture(scope="session")
def wine_session(tmp_path_factory):
    windriver = executable("WINDRIVER_EXE", "windriver.exe")
    wdprobe = executable("WDPROBE_EXE", "wdprobe.exe")
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    scratch = tmp_path_factory.mktemp("wine")
    if not os.environ.get("WINEPREFIX"):
        env.update(WINEPREFIX=str(scratch / "prefix"), WINEARCH="win32")
    prefix = Path(env["WINEPREFIX"])
    with contextlib.ExitStack() as cleanup:
        if not env.get("DISPLAY"):
            server, env["DISPLAY"] = start_xvfb()
            cleanup.callback(stop, server)
        prefix.mkdir(parents=True, exist_ok=True)
        # Helper processes keep inherited pipes open: give them /dev/null,
        # so later runs with captured output end when the program ends.
        if subprocess.run(["wineserver", "-p"], env=env, **QUIET).returncode == 0:
            cleanup.callback(subprocess.run, ["wineserver", "-k"], env=env, **QUIET)
        if not (prefix / "system.reg").exists():
            # HOME elsewhere, or the prefix links its folders into the real home.
            (scratch / "home").mkdir()
            boot_env = dict(env, HOME=str(scratch / "home"))
            subprocess.run(["wineboot", "-i"], env=boot_env, timeout=300, check=True, **QUIET)
            # Without a window manager each hide would wait 2 s unless unmanaged.
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                            "/d", "N", "/f"], env=env, timeout=120, check=True, **QUIET)
        subprocess.run(["wine", str(wdprobe), "exit", "0"], env=env, timeout=120, **QUIET)
        yield Session(env, windriver, wdprobe)


@dataclass
class Run:
    code: int
    stdout: str
    stderr: str
    events: list


class Driver:
    """Runs windriver and wdprobe in the session's prefix; files go to tmp."""

    def __init__(self, session, tmp):
        self.session = session
        self.tmp = tmp
        self.probe_path = windows_path(session.wdprobe)
        self.windows_path = windows_path

    def probe_line(self, *args):
        return subprocess.list2cmdline([self.probe_path, *map(str, args)])

    def wine(self, exe, args, **kwargs):
        return subprocess.run(["wine", str(exe), *map(str, args)], env=self.session.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120, **kwargs)

    def probe(self, *args):
        return self.wine(self.session.wdprobe, args)

    def start_probe(self, *args):
        """wdprobe in the background, outside any windriver run."""
        return subprocess.Popen(["wine", str(self.session.wdprobe), *map(str, args)], env=self.session.env, **QUIET)

    def windriver(self, *args):
        """windriver with exactly these arguments."""
        return self.wine(self.session.windriver, args)

    def files(self):
        report = self.tmp / "report.jsonl"
        line_file = self.tmp / "cmdline.txt"
        return report, line_file

    def command(self, line, options):
        report, line_file = self.files()
        line_file.write_bytes(line.encode() + b"\r\n")
        return [str(self.session.windriver), "--report", windows_path(report), *map(str, options),
                "--cmdline-file", windows_path(line_file)]

    def drive(self, line, *options):
        """windriver with --cmdline-file LINE; returns code, output and events."""
        done = subprocess.run(["wine", *self.command(line, options)], env=self.session.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return Run(done.returncode, done.stdout.decode(), done.stderr.decode(), self.events())

    def start(self, line, *options, stdout):
        """windriver in the background, its output to the open file STDOUT."""
        return subprocess.Popen(["wine", *self.command(line, options)], env=self.session.env,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)

    def events(self, report=None):
        report = report or self.files()[0]
        if not report.exists():
            return []
        return [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()]


@pytest.fixture
def driver(wine_session, tmp_path):
    return Driver(wine_session, tmp_path)
