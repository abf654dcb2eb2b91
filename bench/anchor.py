#!/usr/bin/python3
"""Start-to-exit time of an installer that ships a runtime-like tree (111 MB
in 3,007 files), next to an NSIS installer of the same tree under Wine and
the native floor on the host (zlib.crc32 over the archive plus tar xzf).

Each case is one launcher width (32, 64), one runtime archive (the packer's
own order, or a ready-made tree-order `tar czf` archive) and one core count
(pinned to cores 0 and 1, as `taskset -c 0,1` starts it, or all cores); all
cases run in every round, so their ratios are paired.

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
from runtimes import make_runtime  # noqa: E402
from widths import JAVA_STUBS, LAUNCHERS, TESTVM_DIR  # noqa: E402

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


def runtime_tree(scale, width):
    """The tree plus what makes it a runtime for a launcher of the width: the
    stand-in java.exe and the test VM in bin\\client (tried first, key 152). Cached."""
    name = f"anchor-{scale:g}-w{width}"
    root = CACHE / name / "jre"
    marker = CACHE / f"{name}.complete"
    if marker.exists():
        return root
    shutil.rmtree(root.parent, ignore_errors=True)
    make_tree(root, scale)
    make_runtime(root, "17.0.15", jvm=TESTVM_DIR[width] / "jvm.dll", javaw=False)
    shutil.copyfile(JAVA_STUBS[width], root / "bin" / "java.exe")
    shutil.copyfile(TESTVM_DIR[width] / "jli.dll", root / "bin" / "jli.dll")
    marker.write_text("")
    return root


def tree_order_archive(tree, name):
    """The tree as `tar czf` writes it, as an author hands over a downloaded
    runtime: each directory, then what it holds, names sorted (so the order
    does not depend on the file system's: the six large jars come before the
    3,000 small files), gzip -6; returns (archive, tar bytes)."""
    archive = CACHE / f"{name}.tar.gz"
    subprocess.run(["tar", "czf", str(archive), "--sort=name", "-C", str(tree), *sorted(os.listdir(tree))],
                   check=True)
    with open(archive, "rb") as f:
        f.seek(-4, os.SEEK_END)  # gzip's ISIZE: the tar's size modulo 4 GiB
        return archive, int.from_bytes(f.read(4), "little")


def pack_ours(tree, name, width, order, launcher=None):
    """Our installer with the tree as its runtime: from the runtime directory
    (the packer's own archive) or as a ready-made tree-order jre.tar.gz."""
    files = [{"sourceText": "#!testvm\n", "name": "fvnruntime.jar"}]  # main returns at once
    config = {"107": "5", "2001": "i", "preferredVmDirectory": "client"}
    manifest = {"config": config, "messages": {"1000": "Setup error"}, "files": files, "width": width}
    if order == "packer":
        manifest["runtime"] = {"directory": str(tree)}
    else:
        archive, tar_bytes = tree_order_archive(tree, name)
        files.append({"source": str(archive), "name": "jre.tar.gz"})
        config["151"] = str(tar_bytes)
    manifest_path = CACHE / f"{name}.json"
    manifest_path.write_text(json.dumps(manifest))
    exe = BENCH_DIR / f"{name}.exe"
    subprocess.run([str(PACK), "build", "--quiet", "--launcher", str(launcher or LAUNCHERS[width]), "--manifest",
                    str(manifest_path), "--output", str(exe)], check=True)
    return exe


def pack_nsis(tree):
    work = tree.parent
    (work / "anchor.nsi").write_text(NSIS_SCRIPT)
    subprocess.run(["makensis", "-V1", "anchor.nsi"], cwd=work, check=True)
    exe = BENCH_DIR / "nsis_inst.exe"
    shutil.move(str(work / "nsis_inst.exe"), exe)
    return exe


def prefix_processes():
    """The processes that run in the bench's prefix (wineserver, Wine's helper processes, the program)."""
    for proc in Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and f"WINEPREFIX={PREFIX}".encode() in (proc / "environ").read_bytes().split(b"\0"):
                yield int(proc.name)
        except OSError:
            continue


def prefix_tasks():
    """Every thread of the prefix's processes: their affinity follows the case's cores."""
    for pid in prefix_processes():
        try:
            yield from (int(t.name) for t in Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue


def use_cores(cpus):
    """This process (and so every program it starts) and the prefix's running
    processes on the given cores, as `taskset` would start them."""
    os.sched_setaffinity(0, cpus)
    for tid in prefix_tasks():
        try:
            os.sched_setaffinity(tid, cpus)
        except OSError:
            pass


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
            # A 64-bit program runs in a process of its own, not in the one `wine` became.
            peak = max([peak, *(vm_hwm_kb(pid, windows_path) for pid in prefix_processes())])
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
    parser.add_argument("--quick", action="store_true", help="2 rounds and no memory runs, for iteration")
    parser.add_argument("--widths", default="32,64", help="launcher widths (default 32,64)")
    parser.add_argument("--orders", default="packer,tree",
                        help="runtime archives: the packer's own and a tree-order `tar czf` (default both)")
    parser.add_argument("--cores", default="2,all", help="2 (taskset -c 0,1) and/or all (default both)")
    parser.add_argument("--before", default="", metavar="WIDTH=EXE,...",
                        help="earlier launchers (e.g. 32=old/launcher.exe,64=old/launcher64.exe), run as cases of "
                             "their own in the same rounds, for a paired before/after")
    args = parser.parse_args()
    before = {int(w): Path(exe) for w, exe in (item.split("=", 1) for item in args.before.split(",") if item)}
    rounds = 2 if args.quick else args.rounds
    widths = [int(w) for w in args.widths.split(",")]
    orders = args.orders.split(",")
    all_cpus = os.sched_getaffinity(0)
    core_sets = {"2": {0, 1}, "all": all_cpus}
    cores = args.cores.split(",")
    tools = [PACK, NSIS_STUB, *before.values()]
    tools += [t for w in widths for t in (LAUNCHERS[w], JAVA_STUBS[w], TESTVM_DIR[w] / "jvm.dll")]
    for tool in tools:
        if not tool.exists():
            raise SystemExit(f"{tool} is missing: build first (ninja in {BUILD}); NSIS from scripts/setup.sh")
    CACHE.mkdir(parents=True, exist_ok=True)
    BENCH_DIR.mkdir(parents=True, exist_ok=True)
    trees = {w: runtime_tree(1.0, w) for w in widths}
    cases = [(w, o) for w in widths for o in orders]
    exes = {(w, o): pack_ours(trees[w], f"ours-w{w}-{o}", w, o) for w, o in cases}
    earlier = [(w, o, "before") for w, o in cases if w in before]
    exes.update({case: pack_ours(trees[case[0]], f"before-w{case[0]}-{case[1]}", *case[:2], before[case[0]])
                 for case in earlier})
    small = {} if args.quick else {case: pack_ours(runtime_tree(0.1, case[0]), f"small-{'-'.join(map(str, case))}",
                                                   *case[:2], before.get(case[0]) if len(case) > 2 else None)
                                   for case in [*cases, *earlier]}
    nsis = pack_nsis(trees[widths[0]])
    archives = {o: embedded_archive(exes[widths[0], o], f"anchor-{o}-jre.tar.gz") for o in orders}
    tree = trees[widths[0]]
    files = [p for p in tree.rglob("*") if p.is_file()]
    tree_bytes = sum(p.stat().st_size for p in files)

    times = {}  # (what, cores) -> seconds per round; what: a case, "nsis" or ("floor", order)
    peaks = {}
    subprocess.run([str(SESSION), "start"], env=ENV, check=True)
    try:
        for exe in exes.values():  # warm the page cache and the wineserver
            run_wine(exe, ["-q"], 0)
        run_wine(nsis, [], 0)
        for i in range(rounds):
            for c in (cores if i % 2 == 0 else cores[::-1]):
                use_cores(core_sets[c])
                order = [*cases, *earlier, "nsis", *(("floor", o) for o in orders)]
                for what in (order if i % 2 == 0 else order[::-1]):
                    if what == "nsis":
                        seconds = run_wine(nsis, [], 0)[0]
                    elif what[0] == "floor":
                        seconds = run_floor(archives[what[1]])
                    else:
                        seconds = run_wine(exes[what], ["-q"], 0)[0]
                    times.setdefault((what, c), []).append(seconds)
        use_cores(all_cpus)
        for case in small:
            peaks[case] = (max(run_wine(exes[case], ["-q"], 0, measure_memory=True)[1] for _ in range(2)),
                           max(run_wine(small[case], ["-q"], 0, measure_memory=True)[1] for _ in range(2)))
    finally:
        use_cores(all_cpus)
        clean_temp()
        shutil.rmtree(TEMP / "nsis_out", ignore_errors=True)
        subprocess.run([str(SESSION), "stop"], env=ENV)

    median = {k: statistics.median(v) for k, v in times.items()}
    print()
    print(f"Anchor: {tree_bytes / 1e6:.0f} MB in {len(files)} files; {rounds} paired rounds (medians; "
          f"ratios: of the medians, then the median and spread of the paired ratios)")
    print(f"  archives: packer's {archives['packer'].stat().st_size / 1e6:.0f} MB"
          if "packer" in archives else "  archives:", end="")
    print(f", tree-order tar czf {archives['tree'].stat().st_size / 1e6:.0f} MB" if "tree" in archives else "")
    for c in cores:
        label = "2 cores (0,1)" if c == "2" else f"all {len(all_cpus)} cores"
        print(f"  {label}: NSIS {median['nsis', c]:.3f} s [{' '.join(f'{v:.3f}' for v in times['nsis', c])}]; "
              + "; ".join(f"floor {o} {median[('floor', o), c]:.3f} s" for o in orders))
    print(f"  {'case':<40}{'ours s':>8}  {'each run':<36}{'/ NSIS':>7} {'paired':>17}{'/ floor':>9} {'paired':>17}")
    for c in cores:
        for case in sorted([*cases, *earlier], key=lambda case: (case[:2], len(case) == 2)):
            w, o = case[:2]
            ours = times[case, c]
            label = f"{w}-bit, {o} order, {c} cores" + (", before" if len(case) > 2 else "")
            row = f"  {label:<40}{median[case, c]:8.3f}  {' '.join(f'{v:.3f}' for v in ours):<36}"
            for other in ("nsis", ("floor", o)):
                paired = [a / b for a, b in zip(ours, times[other, c])]
                row += f"{median[case, c] / median[other, c]:7.2f}x {statistics.median(paired):5.2f} " \
                       f"{spread(paired):>11}"
            print(row)
    for w in widths:
        print(f"  {'stub: ' + LAUNCHERS[w].name:<28}{LAUNCHERS[w].stat().st_size:9,d} bytes")
    print(f"  {'stub: NSIS zlib (unicode)':<28}{NSIS_STUB.stat().st_size:9,d} bytes")
    if peaks:
        small_tree = runtime_tree(0.1, widths[0])
        small_bytes = sum(p.stat().st_size for p in small_tree.rglob("*") if p.is_file())
        for case, (full, tenth) in peaks.items():
            label = f"peak memory {case[0]}-bit, {case[1]}" + (", before" if len(case) > 2 else "")
            print(f"  {label:<40}{full / 1024:7.1f} MiB with {tree_bytes / 1e6:.0f} MB, "
                  f"{tenth / 1024:.1f} MiB with {small_bytes / 1e6:.0f} MB (VmHWM)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
