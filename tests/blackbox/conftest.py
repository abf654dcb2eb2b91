"""Black-box harness: pack installers with the real packer, run them under
Wine through windriver, and read back exit code, output, windows and logs.

Every test gets its own directory on the prefix's C: drive and its own
temporary directory (TMP/TEMP), so tests can run side by side.

FVN_WIDTH=64 runs a file against the 64-bit launcher: installers are packed
for it, and the Windows programs that must match its width (the stand-ins of
a Java runtime, the DLLs planted in its process, the natives' peers) come
from the x86-64 sub-build.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

BUILD = Path(os.environ["FVN_BUILD"])
WIDTH = int(os.environ.get("FVN_WIDTH", "32"))
# The build tree of the Windows programs of the suite's width.
WIDTH_BUILD = BUILD / "x64" if WIDTH == 64 else BUILD
SUPPORT = WIDTH_BUILD / "tests" / "support"
LAUNCHER = Path(os.environ["FVN_LAUNCHER64" if WIDTH == 64 else "FVN_LAUNCHER"])
PACK = Path(os.environ["FVN_PACK"])
WINDRIVER = Path(os.environ["WINDRIVER_EXE"])
PREFIX = Path(os.environ.get("WINEPREFIX", BUILD / "wineprefix"))
DRIVE_C = PREFIX / "drive_c"
ARTIFACTS = Path(os.environ.get("FVN_ARTIFACTS", BUILD / "artifacts"))

WINE_ENV = {
    "WINEPREFIX": str(PREFIX),
    "WINEDEBUG": "-all",
    # winedbg off: a crash ends the process instead of waiting for a debugger.
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d",
}

# Messages most installers carry; tests add or override their own.
STANDARD_MESSAGES = {
    "1000": "Setup error",
    "1005": "The Java VM could not be started.",
    "1009": "Internal error {0}.",
    "1015": "No usable temporary directory.",
    "20007": "Preparing the installer, please wait...",
    "20012": "Cancel",
    "20013": "Example Setup",
    "20016": "The installer file is damaged.",
    "20018": "Not enough disk space.",
}


def win_path(path) -> str:
    """The Windows form of a host path (C: for the prefix's drive, else Z:)."""
    path = Path(path).resolve()
    try:
        rel = path.relative_to(DRIVE_C.resolve())
        return "C:\\" + str(rel).replace("/", "\\") if str(rel) != "." else "C:\\"
    except ValueError:
        return "Z:" + str(path).replace("/", "\\")


def pointer_text(address: int) -> str:
    """An address (or handle) as the launcher logs "%p": hex digits for the whole width."""
    return f"{address & ((1 << WIDTH) - 1):0{WIDTH // 4}X}"


def host_path(windows_path: str) -> Path:
    """The host path of a C:\\ or Z:\\ path."""
    drive, rest = windows_path[0].upper(), windows_path[3:].replace("\\", "/")
    if drive == "C":
        return DRIVE_C / rest
    return Path("/") / rest


def wine(*args, env=None, timeout=120, check=False):
    """Runs a Windows program; its output is read from files (see Pending)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(["wine", *map(str, args)], env={**os.environ, **WINE_ENV, **(env or {})},
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout, check=check)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(result.args, result.returncode, out.read(), err.read())


@dataclass
class Run:
    code: int
    stdout: str
    stderr: str
    events: list
    logs: list  # texts of the log files the run left in its temporary directory
    tmp: Path

    @property
    def log(self) -> str:
        assert self.logs, "the run left no log file"
        return self.logs[-1]

    def windows(self):
        """The last report of every window that appeared, in order of appearance."""
        seen = {}
        for e in self.events:
            if e["event"] == "window":
                seen[e["hwnd"]] = e
        return list(seen.values())

    def control_text(self, window, control_id):
        for c in window["controls"]:
            if c.get("id") == control_id:
                return c.get("text")
        return None

    def message_boxes(self):
        """(caption, text) of every message box shown."""
        return [(w["caption"], self.control_text(w, 65535)) for w in self.windows()
                if w["class"] == "#32770" and self.control_text(w, 65535) is not None]

    def log_lines(self):
        """Log lines without their "[s:ms] " prefix."""
        return [re.sub(r"^\[\d+:\d+\] ", "", line) for line in self.log.splitlines()]


@dataclass
class Workspace:
    root: Path
    tmp: Path = field(init=False)

    def __post_init__(self):
        self.tmp = self.root / "tmp"
        self.tmp.mkdir(parents=True)

    def pack(self, manifest=None, name="setup.exe", messages=True, launcher=LAUNCHER, expect_ok=True):
        manifest = dict(manifest or {})
        if messages:
            manifest["messages"] = {**STANDARD_MESSAGES, **manifest.get("messages", {})}
        manifest.setdefault("config", {}).setdefault("107", "5")
        if launcher == LAUNCHER and WIDTH != 32:
            manifest.setdefault("width", WIDTH)
        manifest_path = self.root / (name + ".json")
        manifest_path.write_text(json.dumps(manifest))
        out = self.root / name
        result = subprocess.run([str(PACK), "build", "--quiet", "--launcher", str(launcher), "--manifest",
                                 str(manifest_path), "--output", str(out)], capture_output=True, text=True)
        if expect_ok:
            assert result.returncode == 0, result.stderr
        return out

    def start(self, exe, args="", *, cmdline=None, env=None, win_env=None, press=(), press_delay=None, timeout=60,
              tmp=None, keep_log=True, cwd=None, driver_options=()):
        """Starts the installer with the exact command line `win_path(exe) args` (or `cmdline`).

        `env` goes to Wine's environment; `win_env` is set inside Windows by
        windriver (for PATH, TMP and the like, which Wine takes from its registry);
        `driver_options` are further windriver options (--press-in-order, --text)."""
        line = cmdline if cmdline is not None else win_path(exe) + (" " + args if args else "")
        stamp = len(list(self.root.glob("run*.cmd")))
        cmd_file = self.root / f"run{stamp}.cmd"
        report = self.root / f"run{stamp}.jsonl"
        cmd_file.write_text(line, encoding="utf-8")
        tmp_dir = Path(tmp) if tmp else self.tmp
        argv = [WINDRIVER, "--report", win_path(report), "--timeout", str(timeout * 1000)]
        if tmp is not False:
            argv += ["--env", "TMP=" + win_path(tmp_dir), "--env", "TEMP=" + win_path(tmp_dir)]
        for name, value in (win_env or {}).items():
            argv += ["--env", f"{name}={value}"]
        for spec in press:
            # a rule alone, or a rule with the boxes it ticks first: ("Caption=OK", "--tick", "Box")
            argv += ["--press", spec] if isinstance(spec, str) else ["--press", *spec]
        if press_delay is not None:
            argv += ["--press-delay", str(press_delay)]
        if cwd:
            argv += ["--cwd", win_path(cwd)]
        argv += list(driver_options)
        argv += ["--cmdline-file", win_path(cmd_file)]
        extra = {"FERROVANE_LOG": "yes"} if keep_log else {}
        return Pending(argv, {**extra, **(env or {})}, report, tmp_dir, timeout)

    def run(self, exe, args="", **options):
        return self.start(exe, args, **options).wait()


class Pending:
    """A launcher run under way."""

    def __init__(self, argv, env, report, tmp_dir, timeout):
        self.report, self.tmp_dir, self.timeout = report, tmp_dir, timeout
        self.logs_before = set(tmp_dir.glob("fvn_nlog_*.log"))
        # Output goes to files, not pipes: a Wine helper process that inherits
        # them would hold a pipe open for a second after the run has ended.
        self.out_path, self.err_path = report.with_suffix(".out"), report.with_suffix(".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(["wine", *map(str, argv)], env={**os.environ, **WINE_ENV, **env},
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def events(self):
        if not self.report.exists():
            return []
        # Only "\n" ends a report line: texts may hold other line breaks (U+0085, U+2028).
        lines = self.report.read_text(encoding="utf-8").split("\n")
        return [json.loads(l) for l in lines if l.strip().endswith("}")]

    def wait_for(self, predicate, timeout=30):
        """Waits until an event satisfies the predicate; returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.events():
                if predicate(e):
                    return e
            if self.process.poll() is not None and not any(predicate(e) for e in self.events()):
                break
            time.sleep(0.05)
        raise AssertionError(f"no such event; events so far: {self.events()}")

    def wait(self):
        self.process.wait(timeout=self.timeout + 30)
        out, err = self.out_path.read_bytes(), self.err_path.read_bytes()
        logs = sorted(set(self.tmp_dir.glob("fvn_nlog_*.log")) - self.logs_before,
                      key=lambda p: int(p.stem.split("_")[-1]))
        texts = [p.read_text(encoding="utf-8-sig") for p in logs]
        return Run(self.process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
                   self.events(), texts, self.tmp_dir)


@pytest.fixture
def ws(request):
    name = re.sub(r"[^A-Za-z0-9_-]+", "_", request.node.nodeid.split("::", 1)[-1])[:80]
    module = Path(request.node.fspath).stem + ("" if WIDTH == 32 else f"_{WIDTH}")
    root = DRIVE_C / "fvntests" / module / name
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    yield Workspace(root)
    # Keep the workspace for a look after the run, but not its large payloads.
    for path in root.rglob("*"):
        if path.is_file() and not path.is_symlink() and path.stat().st_size > (8 << 20):
            path.unlink()


@pytest.fixture(scope="session")
def artifacts():
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    return ARTIFACTS


def reg_query(key, value=None):
    """`reg query` output for a key (and value) of the prefix's registry, or None when absent."""
    args = ["reg", "query", key] + (["/v", value] if value else [])
    result = wine(*args)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


def machine_state():
    """What a failure may owe to its surroundings: load, memory, disk, and the
    Wine processes running (a dead or busy wineserver shows here)."""
    lines = [f"load {os.getloadavg()}"]
    with open("/proc/meminfo") as meminfo:
        lines += [l.strip() for l in meminfo if l.startswith(("MemAvailable", "SwapFree"))]
    disk = shutil.disk_usage(BUILD)
    lines.append(f"free on the build's disk: {disk.free >> 20} MiB")
    ps = subprocess.run(["ps", "-eo", "pid,ppid,stat,etimes,pcpu,args"], capture_output=True, text=True, timeout=30)
    lines += [l for l in ps.stdout.splitlines()[1:] if re.search(r"wine|\.exe", l, re.IGNORECASE)]
    return "\n".join(lines)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed and call.when == "call":
        report.sections.append(("machine state at the failure", machine_state()))
