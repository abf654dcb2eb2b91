#!/usr/bin/python3
"""Damaged installers under Wine: bit flips and cuts across the header, the
configuration, the messages, the language sets, the embedded files and an
embedded runtime, each installer run once (quiet, crash dialog off, 30 s at
most), and a table of how the runs ended.

A benchmark target, not a test: it prints the outcome table and the cases
that crashed, hung or left wrong files, and exits 1 when there were any.
"""
import argparse
import difflib
import json
import os
import random
import shutil
import subprocess
import sys
import threading
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.setdefault("FVN_BUILD", str(REPO / "build")))
os.environ.setdefault("FVN_LAUNCHER", str(BUILD / "src/c/windows/launcher.exe"))
os.environ.setdefault("FVN_PACK", str(BUILD / "host/ferrovane-pack"))
os.environ.setdefault("WINDRIVER_EXE", str(BUILD / "tests/support/windriver/windriver.exe"))
os.environ.setdefault("WINEPREFIX", str(BUILD / "wineprefix"))
sys.path.insert(0, str(REPO / "tests" / "blackbox"))

from conftest import DRIVE_C, PACK, WINE_ENV, Workspace, host_path, wine  # noqa: E402
from runtimes import delete_keys, make_runtime  # noqa: E402
from testvm import INSTALLER, TESTVM_JLI, TESTVM_JVM, script_file  # noqa: E402

SESSION = REPO / "tests/support/wine-session.sh"
ROOT = DRIVE_C / "bench" / "damage"
DAMAGED = "The installer file is damaged."
NO_RUNTIME = 83
TIMEOUT = 30
CRASH_KEY = "HKCU\\Software\\Wine\\WineDbg"

FILES = {
    "fvnparams.conf": b"param=1\r\nother=two\r\n",
    "data.bin": random.Random(16).randbytes(70_000),
    "lib\\native.dll": random.Random(17).randbytes(9_000),
    "lib\\notes.txt": "Grüße, €\r\n".encode("cp1252") * 50,
}
LANGUAGES = [{"tag": "de", "messages": {"20013": "Installation", "1000": "Fehler"}},
             {"tag": "fr", "messages": {"20013": "Installation FR", "20016": "Le fichier est endommagé."}}]


def base_installers(root):
    """The two intact installers: without a runtime (normal end: 83) and with a
    runtime whose test VM's main returns at once (normal end: 0)."""
    (root / "src" / "lib").mkdir(parents=True, exist_ok=True)
    for name, content in FILES.items():
        (root / "src" / name.replace("\\", "/")).write_bytes(content)
    files = [{"source": str(root / "src" / n.replace("\\", "/")), "name": n} for n in FILES]
    config = {**INSTALLER, "mainClass": "app.Main", "vmParameters": "-Xmx64m", "minJavaVersion": "1.8"}
    ws = Workspace(root / "base")
    plain = ws.pack({"config": config, "files": files, "languages": LANGUAGES}, name="plain.exe")

    runtime = make_runtime(root / "jre-src", "17.0.15", jvm=TESTVM_JVM)
    shutil.copyfile(TESTVM_JLI, runtime.home / "bin" / "jli.dll")
    with_runtime = ws.pack({"config": config, "files": [script_file("print ok\n"), *files], "languages": LANGUAGES,
                            "runtime": {"directory": str(runtime.home)}}, name="runtime.exe")
    return {"plain": (plain, None), "runtime": (with_runtime, runtime.home)}


def regions(exe):
    """(name, start, end) of the parts of the appended data, from inspect."""
    report = json.loads(subprocess.run([str(PACK), "inspect", "--json", str(exe)], capture_output=True,
                                       check=True).stdout)
    start = report["appendedDataOffset"]
    messages = report["messages"][0]["offset"] - 4
    languages = report["languages"][0]["offset"] - 4
    files_end = report["fileSize"]
    parts = [("header", start, start + 20), ("configuration", start + 20, messages), ("messages", messages, languages),
             ("language sets", languages, report["fileAreaOffset"])]
    runtime = next((f for f in report["files"] if f["name"] == "jre.tar.gz"), None)
    if runtime:
        files_end = runtime["sizeOffset"]
        parts.append(("runtime", runtime["sizeOffset"], runtime["dataOffset"] + runtime["size"]))
    parts.append(("files", report["fileAreaOffset"], files_end))
    return parts


def mutants(bases, count, seed):
    """count damaged variants, spread evenly over the bases and their regions:
    (id, base, region, kind, offset, bits, arguments)."""
    rng = random.Random(seed)
    slots = [(base, region) for base, (exe, _) in bases.items() for region in regions(exe)]
    out = []
    for i in range(count):
        base, (name, start, end) = slots[i % len(slots)]
        kind = rng.choice(["flip", "flip", "flip", "cut"])
        offset = rng.randrange(start, end)
        bits = rng.sample(range(8), rng.choice([1, 1, 2, 3]))  # distinct: two equal flips undo each other
        # Half the cuts skip the checksum, so extraction and untar meet them.
        args = "-q -nocheck" if kind == "cut" and rng.random() < 0.5 else "-q"
        out.append((i, base, name, kind, offset, bits, args))
    return out


def damaged_bytes(data, kind, offset, bits):
    if kind == "cut":
        return data[:offset]
    changed = bytearray(data)
    for bit in bits:
        changed[offset] ^= 1 << bit
    return bytes(changed)


def extraction_dir(run):
    """The Windows path of the run's extraction directory, from its log; None without one."""
    lines = run.log_lines() if run.logs else []
    return next((l[len("Temp dir3: "):] for l in lines if l.startswith("Temp dir3: ")), None)


def files_exact(run, runtime_home):
    """Whether the run left every embedded file (and the runtime) byte for byte."""
    extracted = extraction_dir(run)
    if extracted is None:
        return False, None
    target = host_path(extracted)
    for name, content in FILES.items():
        path = target / name.replace("\\", "/")
        if not path.is_file() or path.read_bytes() != content:
            return False, target
    if runtime_home is not None:
        for source in runtime_home.rglob("*"):
            copy = target / "jre" / source.relative_to(runtime_home)
            if source.is_file() and (not copy.is_file() or copy.read_bytes() != source.read_bytes()):
                return False, target
    return True, target


def outcome(run, base, runtime_home):
    """The outcome class of one run and a short detail."""
    code = next((e["code"] for e in run.events if e["event"] == "exit"), None)
    if any(e["event"] == "timeout" for e in run.events):
        return "hang", ""
    if code is None or code >= 0x80000000 or "Unhandled exception" in run.stderr:
        return "crash", f"code {code}"
    boxes = [text for _, text in run.message_boxes()]
    # A flip in the message section may have hit the damage message itself.
    if code == 1 and any(difflib.SequenceMatcher(None, DAMAGED, b).ratio() > 0.9 for b in boxes):
        return "damage box", ""
    if code == 1:
        text = (boxes[0] if boxes else (run.stderr or run.stdout)).strip().splitlines()
        return "fatal text", text[0] if text else "(no text)"
    normal = NO_RUNTIME if base == "plain" else 0
    if code == normal:
        exact, _ = files_exact(run, runtime_home)
        return ("normal run, files exact", "") if exact else ("wrong files", "")
    if code == NO_RUNTIME:
        return "83", ""
    return "other exit code", f"code {code}"


def run_one(mutant, bases, cache_keys, lock):
    i, base, region, kind, offset, bits, args = mutant
    exe, runtime_home = bases[base]
    folder = ROOT / "runs" / f"m{i:04d}"
    shutil.rmtree(folder, ignore_errors=True)
    ws = Workspace(folder)
    target = folder / "setup.exe"
    target.write_bytes(damaged_bytes(exe.read_bytes(), kind, offset, bits))
    run = ws.run(target, args, press=["OK"] * 3, timeout=TIMEOUT)
    result = outcome(run, base, runtime_home)
    extracted = extraction_dir(run)
    if extracted:
        # The probe cached the extracted java.exe's version; drop it with the run.
        name = (extracted + "\\jre\\bin\\java.exe").lower().replace("\\", "/")
        with lock:
            cache_keys.append("HKEY_CURRENT_USER\\SOFTWARE\\tarnwick\\mokru\\jvms\\" + name)
    if result[0] in ("normal run, files exact", "damage box", "fatal text", "83"):
        shutil.rmtree(folder, ignore_errors=True)
    return mutant, result


def crash_dialog(value):
    """Sets ShowCrashDialog; returns the previous value (None when unset)."""
    previous = wine("reg", "query", CRASH_KEY, "/v", "ShowCrashDialog")
    old = None
    if previous.returncode == 0:
        old = int(previous.stdout.decode(errors="replace").split()[-1], 16)
    if value is None:
        wine("reg", "delete", CRASH_KEY, "/v", "ShowCrashDialog", "/f")
    else:
        wine("reg", "add", CRASH_KEY, "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", str(value), "/f", check=True)
    return old


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1000, help="damaged installers (default 1000)")
    parser.add_argument("--seed", type=int, default=16)
    parser.add_argument("--jobs", type=int, default=4, help="runs side by side (default 4, at most 4)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("damage.py: message boxes need an X display: run it under xvfb-run -a")
    shutil.rmtree(ROOT, ignore_errors=True)
    ROOT.mkdir(parents=True)
    env = {**os.environ, **WINE_ENV}
    subprocess.run([str(SESSION), "start"], env=env, check=True)
    cache_keys, lock = [], threading.Lock()
    previous = crash_dialog(0)
    try:
        bases = base_installers(ROOT)
        cases = mutants(bases, args.count, args.seed)
        with ThreadPoolExecutor(max_workers=max(1, min(args.jobs, 4))) as pool:
            results = list(pool.map(lambda m: run_one(m, bases, cache_keys, lock), cases))
    finally:
        crash_dialog(previous)
        delete_keys(cache_keys, ROOT)
        subprocess.run([str(SESSION), "stop"], env=env)

    columns = ["fatal text", "damage box", "83", "normal run, files exact", "wrong files", "crash", "hang",
               "other exit code"]
    table = Counter((m[1], m[2], m[3], r[0]) for m, r in results)
    keys = sorted({(m[1], m[2], m[3]) for m, _ in results})
    print(f"\nDamaged installers: {len(results)} runs (quiet; cuts half with -nocheck), {TIMEOUT} s each at most")
    print(f"  {'installer':<9}{'region':<15}{'kind':<6}" + "".join(f"{c[:12]:>13}" for c in columns))
    for key in keys:
        print(f"  {key[0]:<9}{key[1]:<15}{key[2]:<6}" + "".join(f"{table[(*key, c)]:>13}" for c in columns))
    totals = Counter(r[0] for _, r in results)
    print(f"  {'total':<30}" + "".join(f"{totals[c]:>13}" for c in columns))
    texts = Counter(r[1] for _, r in results if r[0] == "fatal text")
    print("\nFatal texts:")
    for text, n in texts.most_common():
        print(f"  {n:5}  {text}")
    bad = [(m, r) for m, r in results if r[0] in ("crash", "hang", "wrong files", "other exit code")]
    for (i, base, region, kind, offset, bits, run_args), (what, detail) in bad:
        print(f"  {what}: m{i:04d} {base} {region} {kind} at {offset} bits {bits} {run_args} {detail} "
              f"(kept in {ROOT / 'runs' / f'm{i:04d}'})")
    print(f"\n{len(bad)} runs crashed, hung, ended with another code or left wrong files")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
