#!/usr/bin/python3
"""Times the launcher's untar of a shipped runtime ("jre.tar.gz", about 45 MB
of gzip: many small files and a few large jars) under Wine, next to `tar xzf`
of the same archive on the host.

A benchmark, not a test: it prints figures and asserts nothing about speed.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from startup_phases import BUILD, CACHE, ENV, LAUNCHER, MB, PACK, PREFIX, SESSION, build_installer, embedded_archive, phase

WINDRIVER = Path(os.environ.get("WINDRIVER_EXE", BUILD / "tests/support/windriver/windriver.exe"))
BENCH_DIR = PREFIX / "drive_c/bench/untar"
TREE = CACHE / "untar-runtime"
# Large jars are compressed already: random bytes stand in for them.
JARS = {"lib/rt.jar": 20, "lib/charsets.jar": 12, "lib/ext/localedata.jar": 6, "lib/jfxrt.jar": 5}
SMALL_FILES = 4000
WORDS = [b"java", b"class", b"public", b"static", b"void", b"return", b"import", b"String", b"int", b"final"]


def runtime_tree():
    """A runtime-like tree, made once and cached: jars plus many small, partly compressible files."""
    marker = CACHE / "untar-runtime.complete"
    if marker.exists():
        return TREE
    shutil.rmtree(TREE, ignore_errors=True)
    rng = random.Random(45)
    for name, size_mb in JARS.items():
        path = TREE / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(rng.randbytes(size_mb * MB))
    for i in range(SMALL_FILES):
        path = TREE / "lib" / f"module{i % 40:02d}" / f"pkg{i % 7}" / f"Class{i:04d}.class"
        path.parent.mkdir(parents=True, exist_ok=True)
        size = rng.randint(300, 8000)
        words = b" ".join(rng.choice(WORDS) for _ in range(size // 6))
        path.write_bytes((words + rng.randbytes(size // 3))[:size])
    (TREE / "bin").mkdir(exist_ok=True)
    (TREE / "bin/java.exe").write_bytes(rng.randbytes(200_000))
    marker.write_text("")
    return TREE


def pack(tree):
    manifest = {"config": {"107": "5"}, "messages": {"1000": "Setup error"}, "runtime": {"directory": str(tree)}}
    return build_installer(manifest, CACHE / "untar-manifest.json", BENCH_DIR / "setup.exe")


def run_installer(exe, gui=False):
    """One run (quiet, or with the progress dialog) in its own temporary directory; returns (untar s, wall s)."""
    tmp = BENCH_DIR / "tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    tmp.mkdir(parents=True)
    started = time.perf_counter()
    subprocess.run(["wine", str(WINDRIVER), "--env", "TMP=C:\\bench\\untar\\tmp", "--env", "TEMP=C:\\bench\\untar\\tmp",
                    "--press", "Setup error=OK", "--", "C:\\bench\\untar\\setup.exe", *([] if gui else ["-q"])],
                   env={**ENV, "FERROVANE_LOG": "yes"},
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - started
    lines = []
    for log in tmp.glob("fvn_nlog_*.log"):
        for line in log.read_text(encoding="utf-8-sig").splitlines():
            if line.startswith("[") and "] " in line:
                stamp, text = line[1:].split("] ", 1)
                seconds, millis = stamp.split(":")
                lines.append((int(seconds) + int(millis) / 1000, text))
    if not any(text == "untaring JRE was successful" for _, text in lines):
        raise SystemExit(f"the run did not untar the runtime (log in {tmp})")
    return phase(lines, "extracting JRE", "untaring JRE was successful"), wall


def time_host(command, archive):
    with tempfile.TemporaryDirectory(dir=CACHE) as target:
        started = time.perf_counter()
        subprocess.run(command(archive, target), shell=True, check=True)
        return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement (default 3)")
    args = parser.parse_args()
    for tool in (LAUNCHER, PACK, WINDRIVER):
        if not tool.exists():
            raise SystemExit(f"{tool} is missing: build first (ninja in {BUILD})")
    CACHE.mkdir(parents=True, exist_ok=True)
    tree = runtime_tree()
    exe = pack(tree)
    archive = embedded_archive(exe, "untar-jre.tar.gz")
    files = sum(1 for p in tree.rglob("*") if p.is_file())
    tar_size = sum(p.stat().st_size for p in tree.rglob("*") if p.is_file())

    subprocess.run([str(SESSION), "start"], env=ENV, check=True)
    try:
        runs = [run_installer(exe) for _ in range(args.runs)]
        # The progress dialog needs an X display (xvfb-run -a).
        gui_runs = [run_installer(exe, gui=True) for _ in range(args.runs)] if os.environ.get("DISPLAY") else []
        if not gui_runs:
            print("untar.py: no X display, so no runs with the progress dialog (run it under xvfb-run -a)")
    finally:
        shutil.rmtree(BENCH_DIR / "tmp", ignore_errors=True)
        subprocess.run([str(SESSION), "stop"], env=ENV)

    host = {
        "tar xzf (host)": lambda a, t: f"tar xzf {a} -C {t}",
        "gzip -dc > /dev/null (host)": lambda a, t: f"gzip -dc {a} > /dev/null",
    }
    time_host(host["tar xzf (host)"], archive)  # warm the page cache
    host_times = {label: [time_host(command, archive) for _ in range(args.runs)] for label, command in host.items()}

    untar = statistics.median(r[0] for r in runs)
    tar = statistics.median(host_times["tar xzf (host)"])
    print()
    print(f"Untar of jre.tar.gz: {archive.stat().st_size / MB:.1f} MiB gzip, {tar_size / MB:.1f} MiB in {files} files, "
          f"{args.runs} runs (medians; each run in brackets)")

    def row(label, values):
        print(f"  {label:<30}{statistics.median(values):8.3f} s   [{' '.join(f'{v:.3f}' for v in values)}]")

    row("untar (Wine, quiet)", [r[0] for r in runs])
    if gui_runs:
        row("untar (Wine, progress dialog)", [r[0] for r in gui_runs])
    row("whole quiet run (Wine, wall)", [r[1] for r in runs])
    for label, values in host_times.items():
        row(label, values)
    if tar > 0:
        print(f"  {'untar / tar xzf':<30}{untar / tar:8.1f} x")
    print("  the launcher's times come from its log (millisecond clock); host figures read from the page cache")
    return 0


if __name__ == "__main__":
    sys.exit(main())
