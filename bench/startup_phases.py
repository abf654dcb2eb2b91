#!/usr/bin/python3
"""Times the launcher's verify and extract phases under Wine on a large
incompressible payload, next to `cat` and zlib.crc32 over the same bytes on
the host, and samples the launcher's peak resident memory.

A benchmark, not a test: it prints figures and asserts nothing about speed.
"""
import argparse
import getpass
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("FVN_BUILD", REPO / "build"))
LAUNCHER = Path(os.environ.get("FVN_LAUNCHER", BUILD / "src/c/windows/launcher.exe"))
PACK = Path(os.environ.get("FVN_PACK", BUILD / "host/ferrovane-pack"))
PREFIX = Path(os.environ.get("WINEPREFIX", BUILD / "wineprefix"))
SESSION = REPO / "tests/support/wine-session.sh"
CACHE = BUILD / "bench"
BENCH_DIR = PREFIX / "drive_c/bench"
# Wine maps the Windows user to the Unix one.
TEMP = PREFIX / "drive_c/users" / getpass.getuser() / "Temp"

ENV = {
    **os.environ,
    "FVN_BUILD": str(BUILD),
    "WINEPREFIX": str(PREFIX),
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
}

MB = 1024 * 1024
CHUNK = MB
NO_JAVA_EXIT = 83  # the normal end of a quiet run without a Java runtime


def payload(size_mb):
    """A cached file of random bytes (random so no layer below can compress it)."""
    path = CACHE / f"payload-{size_mb}mb.bin"
    if not path.exists() or path.stat().st_size != size_mb * MB:
        CACHE.mkdir(parents=True, exist_ok=True)
        part = path.with_suffix(".part")
        with open(part, "wb") as out:
            for _ in range(size_mb):
                out.write(os.urandom(MB))
        part.rename(path)
    return path


def build_installer(manifest, manifest_path, out):
    """Packs the manifest (written to manifest_path) into the installer `out`."""
    manifest_path.write_text(json.dumps(manifest))
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(PACK), "build", "--quiet", "--launcher", str(LAUNCHER), "--manifest", str(manifest_path),
                    "--output", str(out)], check=True)
    return out


def pack(size_mb, name):
    source = payload(size_mb)
    manifest = {
        "config": {"107": "5"},
        "messages": {"1000": "Setup error", "1009": "Internal error {0}.",
                     "20013": "Benchmark Setup", "20016": "The installer file is damaged."},
        "files": [{"source": source.name, "name": "big.bin"}],
    }
    return build_installer(manifest, CACHE / f"manifest-{size_mb}mb.json", BENCH_DIR / name)


def covered_range(exe):
    """(start, length, stored CRC) of the checksummed bytes, per docs/format.md."""
    with open(exe, "rb") as f:
        head = f.read(4096)
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        sections, optional = struct.unpack_from("<H", head, pe + 6)[0], struct.unpack_from("<H", head, pe + 20)[0]
        last = pe + 24 + optional + 40 * (sections - 1)
        size, offset = struct.unpack_from("<II", head, last + 16)
        f.seek(offset + size)
        _magic, _flag, crc, length = struct.unpack("<IiIq", f.read(20))
    return offset + size + 20, length, crc


def clean_temp():
    """Removes earlier logs and extraction leftovers, so the run's log is fvn_nlog_1 and disk use stays flat."""
    if not TEMP.is_dir():
        return
    for entry in TEMP.iterdir():
        if entry.name.startswith("fvn_nlog_") or re.match(r"mkr.*\.tmp(_dir.*)?$", entry.name):
            if entry.is_dir():
                shutil.rmtree(entry, ignore_errors=True)
            else:
                entry.unlink(missing_ok=True)


def vm_hwm_kb(pid, windows_path):
    """VmHWM of the process once it runs the installer (the pid survives Wine's execs)."""
    try:
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
        if not cmdline.startswith(windows_path.encode()):
            return 0
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def phase(lines, begin, end):
    """Seconds between the first line starting with `begin` and the next starting with `end`."""
    start = None
    for stamp, text in lines:
        if start is None and text.startswith(begin):
            start = stamp
        elif start is not None and text.startswith(end):
            return stamp - start
    raise SystemExit(f"log has no '{begin}' ... '{end}' span")


def run_installer(exe):
    """One quiet run; returns verify s, extract s, wall s, peak KiB."""
    clean_temp()
    windows_path = "C:\\bench\\" + exe.name
    started = time.perf_counter()
    proc = subprocess.Popen(["wine", windows_path, "-q"], env={**ENV, "FERROVANE_LOG": "yes"},
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    # VmHWM only grows, so sampling every 20 ms misses nothing but the last few ms.
    while proc.poll() is None:
        peak = max(peak, vm_hwm_kb(proc.pid, windows_path))
        time.sleep(0.02)
    wall = time.perf_counter() - started
    if proc.returncode != NO_JAVA_EXIT:
        raise SystemExit(f"{windows_path} -q ended with {proc.returncode}, expected {NO_JAVA_EXIT}")
    log = TEMP / "fvn_nlog_1.log"
    lines = []
    for line in log.read_text(encoding="utf-8-sig").splitlines():
        m = re.match(r"\[(\d+):(\d+)\] (.*)", line)
        if m:
            lines.append((int(m[1]) + int(m[2]) / 1000, m[3]))
    verify = phase(lines, "verifying integrity length", "checksums:")
    extract = phase(lines, "extracting files", "extracting files done")
    return verify, extract, wall, peak


def time_cat(exe):
    started = time.perf_counter()
    subprocess.run(["cat", str(exe)], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def time_crc(exe, start, length, stored):
    started = time.perf_counter()
    crc = 0
    with open(exe, "rb", buffering=0) as f:
        f.seek(start)
        left = length
        while left:
            chunk = f.read(min(CHUNK, left))
            if not chunk:
                raise SystemExit(f"{exe} is shorter than its header says")
            crc = zlib.crc32(chunk, crc)
            left -= len(chunk)
    elapsed = time.perf_counter() - started
    if crc != stored:
        raise SystemExit(f"host CRC {crc} differs from the stored {stored}: not the launcher's bytes")
    return elapsed



def embedded_archive(exe, cache_name):
    """The installer's embedded jre.tar.gz, unscrambled as the launcher writes it out, cached under cache_name."""
    report = json.loads(subprocess.run([str(PACK), "inspect", "--json", str(exe)], capture_output=True,
                                       check=True).stdout)
    entry = next(f for f in report["files"] if f["name"] == "jre.tar.gz")
    with open(exe, "rb") as f:
        f.seek(entry["dataOffset"])
        data = f.read(entry["size"])
    path = CACHE / cache_name
    path.write_bytes(data.translate(bytes(b ^ 0x8D for b in range(256))))
    return path

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=200, help="payload size in MiB (default 200)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement (default 3)")
    parser.add_argument("--compare-mb", type=int, default=20,
                        help="payload of one extra run whose peak memory is compared (default 20, 0 skips it)")
    args = parser.parse_args()
    for tool in (LAUNCHER, PACK):
        if not tool.exists():
            raise SystemExit(f"{tool} is missing: build first (ninja in {BUILD})")

    exe = pack(args.size_mb, "setup.exe")
    small = pack(args.compare_mb, f"setup-{args.compare_mb}mb.exe") if args.compare_mb else None
    start, length, stored = covered_range(exe)

    subprocess.run([str(SESSION), "start"], env=ENV, check=True)
    try:
        runs = [run_installer(exe) for _ in range(args.runs)]
        small_run = run_installer(small) if small else None
    finally:
        clean_temp()
        subprocess.run([str(SESSION), "stop"], env=ENV)

    time_cat(exe)  # warm the page cache, as the installer runs found it
    cats = [time_cat(exe) for _ in range(args.runs)]
    crcs = [time_crc(exe, start, length, stored) for _ in range(args.runs)]

    verify = statistics.median(r[0] for r in runs)
    extract = statistics.median(r[1] for r in runs)
    wall = statistics.median(r[2] for r in runs)
    peak = max(r[3] for r in runs)
    cat, crc = statistics.median(cats), statistics.median(crcs)
    size = exe.stat().st_size

    def row(label, median, values, nbytes=None):
        rate = f"{nbytes / MB / median:8.0f} MiB/s" if nbytes and median > 0 else " " * 14
        print(f"  {label:<26}{median:8.3f} s {rate}   [{' '.join(f'{v:.3f}' for v in values)}]")

    def ratio(label, a, b):
        print(f"  {label:<26}{a / b:8.1f} x" if b > 0 else f"  {label:<26}       -")

    print()
    print(f"Start-up phases: {args.size_mb} MiB random payload, installer {size / MB:.1f} MiB, "
          f"covered {length / MB:.1f} MiB, {args.runs} runs (medians; each run in brackets)")
    row("verify (Wine)", verify, [r[0] for r in runs], length)
    row("extract (Wine)", extract, [r[1] for r in runs], args.size_mb * MB)
    row("whole run (Wine, wall)", wall, [r[2] for r in runs])
    row("cat > /dev/null (host)", cat, cats, size)
    row("zlib.crc32 (host)", crc, crcs, length)
    ratio("verify / crc32", verify, crc)
    ratio("verify / cat", verify, cat)
    ratio("extract / cat", extract, cat)
    print(f"  peak memory (VmHWM)       {peak / 1024:8.1f} MiB with {args.size_mb} MiB payload", end="")
    if small_run:
        print(f", {small_run[3] / 1024:.1f} MiB with {args.compare_mb} MiB payload "
              f"(verify {small_run[0]:.3f} s, extract {small_run[1]:.3f} s)")
    else:
        print()
    print("  log timestamps have the resolution of the launcher's millisecond clock; "
          "host figures read from the page cache")
    return 0


if __name__ == "__main__":
    sys.exit(main())
