#!/usr/bin/python3
"""Start-to-exit time of an installer that ships a runtime-like tree (111 MB
in 3,007 files), next to an NSIS installer of the same tree under Wine and
the native floor on the host (zlib.crc32 over the archive plus tar xzf).

A benchmark, not a test: it prints medians, spread and ratios, paired and
repeated, plus the stub sizes and the launcher's peak memory with the full
and a ten times smaller payload. It asserts nothing about speed.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

from startup_phases import BUILD, CACHE, ENV, LAUNCHER, MB, PACK, PREFIX, REPO, SESSION, TEMP, clean_temp, embedded_archive, vm_hwm_kb

os.environ.setdefault("FVN_BUILD", str(BUILD))
os.environ.setdefault("FVN_LAUNCHER", str(LAUNCHER))
os.environ.setdefault("FVN_PACK", str(PACK))
os.environ.setdefault("WINDRIVER_EXE", str(BUILD / "tests/support/windriver/windriver.exe"))
sys.path.insert(0, str(REPO / "tests" / "blackbox"))
from runtimes import JAVA_STUB, make_runtime  # noqa: E402

TESTVM = BUILD / "tests/support/testvm"
BENCH_DIR = PREFIX / "drive_c/bench/anchor"
NSIS_STUB = Path("/usr/share/nsis/Stubs/zlib-x86-unicode")
# The NSIS side: zlib, CRC check forced, silent, into %TEMP%\nsis_out.
NSIS_SCRIPT = """Unicode true
SetCompressor zlib
Name "perf"
OutFile "nsis_inst.exe"
RequestExecutionLevel user
SilentInstall silent
InstallDir "$TEMP\\nsis_out"
CRCCheck force
Section
  SetOutPath "$INSTDIR"
  File /r "jre"
SectionEnd
"""


def make_tree(root, scale=1.0):
    """The runtime-like tree, deterministic (seed 7): at scale 1 six 12 MB jars,
    3,000 class files of 0.5-20 kB in 40 directories and an 8 MB VM library,
    text-like so that gzip halves it. A smaller scale shrinks the jars, the
    library and the number of class files, not their sizes."""
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 12))) for _ in range(4000)]

    def blob(n):
        b = bytearray()
        while len(b) < n:
            b += rng.choice(words) + b" " if rng.random() < 0.8 else rng.randbytes(6)
        return bytes(b[:n])

    (root / "bin" / "server").mkdir(parents=True, exist_ok=True)
    (root / "lib").mkdir(parents=True, exist_ok=True)
    for i in range(6):
        (root / "lib" / f"big{i}.jar").write_bytes(blob(int(12_000_000 * scale)))
    for i in range(int(3000 * scale)):
        sub = root / "lib" / f"mod{i % 40}"
        sub.mkdir(exist_ok=True)
        (sub / f"f{i}.class").write_bytes(blob(rng.randint(500, 20000)))
    (root / "bin" / "server" / "jvm.dll").write_bytes(blob(int(8_000_000 * scale)))


def runtime_tree(scale):
    """The tree plus what makes it a runtime for the launcher: the stand-in
    java.exe and the test VM in bin\\client (tried first, key 152). Cached."""
    name = f"anchor-{scale:g}"
    root = CACHE / name / "jre"
    marker = CACHE / f"{name}.complete"
    if marker.exists():
        return root
    shutil.rmtree(root.parent, ignore_errors=True)
    make_tree(root, scale)
    make_runtime(root, "17.0.15", jvm=TESTVM / "jvm.dll", javaw=False)
    shutil.copyfile(TESTVM / "jli.dll", root / "bin" / "jli.dll")
    marker.write_text("")
    return root


def pack_ours(tree, name):
    manifest = {"config": {"107": "5", "2001": "i", "preferredVmDirectory": "client"},
                "messages": {"1000": "Setup error"},
                "files": [{"sourceText": "#!testvm\n", "name": "fvnruntime.jar"}],  # main returns at once
                "runtime": {"directory": str(tree)}}
    manifest_path = CACHE / f"{name}.json"
    manifest_path.write_text(json.dumps(manifest))
    exe = BENCH_DIR / f"{name}.exe"
    subprocess.run([str(PACK), "build", "--quiet", "--launcher", str(LAUNCHER), "--manifest", str(manifest_path),
                    "--output", str(exe)], check=True)
    return exe


def pack_nsis(tree):
    work = tree.parent
    (work / "anchor.nsi").write_text(NSIS_SCRIPT)
    subprocess.run(["makensis", "-V1", "anchor.nsi"], cwd=work, check=True)
    exe = BENCH_DIR / "nsis_inst.exe"
    shutil.move(str(work / "nsis_inst.exe"), exe)
    return exe


def run_wine(exe, args, expected, measure_memory=False):
    """One start of a Windows program in the prefix, from start to exit; returns (seconds, peak KiB)."""
    clean_temp()
    shutil.rmtree(TEMP / "nsis_out", ignore_errors=True)
    windows_path = "C:\\bench\\anchor\\" + exe.name
    started = time.perf_counter()
    proc = subprocess.Popen(["wine", windows_path, *args], env=ENV, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    if measure_memory:
        while proc.poll() is None:
            peak = max(peak, vm_hwm_kb(proc.pid, windows_path))
            time.sleep(0.02)
    proc.wait()
    seconds = time.perf_counter() - started
    if proc.returncode != expected:
        raise SystemExit(f"{windows_path} ended with {proc.returncode}, expected {expected}")
    return seconds, peak


def run_floor(archive):
    """The host's work for the same data: the checksum over the archive, then tar xzf."""
    with tempfile.TemporaryDirectory(dir=CACHE) as target:
        started = time.perf_counter()
        crc = 0
        with open(archive, "rb") as f:
            while chunk := f.read(MB):
                crc = zlib.crc32(chunk, crc)
        subprocess.run(["tar", "xzf", str(archive), "-C", target], check=True)
        return time.perf_counter() - started


def spread(values):
    return f"{min(values):.3f}-{max(values):.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="paired rounds (default 5)")
    args = parser.parse_args()
    for tool in (LAUNCHER, PACK, JAVA_STUB, TESTVM / "jvm.dll", NSIS_STUB):
        if not tool.exists():
            raise SystemExit(f"{tool} is missing: build first (ninja in {BUILD}); NSIS from scripts/setup.sh")
    CACHE.mkdir(parents=True, exist_ok=True)
    BENCH_DIR.mkdir(parents=True, exist_ok=True)
    tree = runtime_tree(1.0)
    small_tree = runtime_tree(0.1)
    ours = pack_ours(tree, "ours")
    ours_small = pack_ours(small_tree, "ours-small")
    nsis = pack_nsis(tree)
    archive = embedded_archive(ours, "anchor-jre.tar.gz")
    files = [p for p in tree.rglob("*") if p.is_file()]
    tree_bytes = sum(p.stat().st_size for p in files)

    times = {"ours": [], "nsis": [], "floor": []}
    subprocess.run([str(SESSION), "start"], env=ENV, check=True)
    try:
        run_wine(ours, ["-q"], 0)  # warm the page cache and the wineserver
        run_wine(nsis, [], 0)
        for i in range(args.rounds):
            order = ["ours", "nsis", "floor"] if i % 2 == 0 else ["floor", "nsis", "ours"]
            for what in order:
                if what == "ours":
                    times["ours"].append(run_wine(ours, ["-q"], 0)[0])
                elif what == "nsis":
                    times["nsis"].append(run_wine(nsis, [], 0)[0])
                else:
                    times["floor"].append(run_floor(archive))
        peak_full = max(run_wine(ours, ["-q"], 0, measure_memory=True)[1] for _ in range(2))
        peak_small = max(run_wine(ours_small, ["-q"], 0, measure_memory=True)[1] for _ in range(2))
    finally:
        clean_temp()
        shutil.rmtree(TEMP / "nsis_out", ignore_errors=True)
        subprocess.run([str(SESSION), "stop"], env=ENV)

    median = {k: statistics.median(v) for k, v in times.items()}
    print()
    print(f"Anchor: {tree_bytes / 1e6:.0f} MB in {len(files)} files, {archive.stat().st_size / 1e6:.0f} MB as gzip; "
          f"{args.rounds} paired rounds (median, min-max, each run in brackets)")
    labels = {"ours": "ours, start to exit (Wine)", "nsis": "NSIS, start to exit (Wine)",
              "floor": "floor: crc32 + tar xzf (host)"}
    for key, label in labels.items():
        values = times[key]
        print(f"  {label:<32}{median[key]:7.3f} s  {spread(values):>13}  [{' '.join(f'{v:.3f}' for v in values)}]")
    for other in ("nsis", "floor"):
        paired = [a / b for a, b in zip(times["ours"], times[other])]
        print(f"  {'ours / ' + other:<32}{median['ours'] / median[other]:7.2f} x  "
              f"(paired: median {statistics.median(paired):.2f}, {spread(paired)})")
    print(f"  {'stub: launcher.exe':<32}{LAUNCHER.stat().st_size / 1024:7.0f} KB")
    print(f"  {'stub: NSIS zlib (unicode)':<32}{NSIS_STUB.stat().st_size / 1024:7.0f} KB")
    small_bytes = sum(p.stat().st_size for p in small_tree.rglob("*") if p.is_file())
    print(f"  {'peak memory (VmHWM), ours':<32}{peak_full / 1024:7.1f} MiB with {tree_bytes / 1e6:.0f} MB, "
          f"{peak_small / 1024:.1f} MiB with {small_bytes / 1e6:.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
