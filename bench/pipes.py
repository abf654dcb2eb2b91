#!/usr/bin/python3
"""Round trips of 64 KiB blocks between two processes over a named pipe
under Wine: through the launcher's pipe natives (length framing, flush,
Java byte arrays of the test VM) next to the bare blocks over a plain Win32
pipe pair (tests/support/pipebench).

A benchmark, not a test: it prints figures and asserts nothing about speed.
"""
import argparse
import statistics
import subprocess
import uuid

from startup_phases import BUILD, ENV, SESSION

PIPEBENCH = BUILD / "tests/support/pipebench/pipebench.exe"
JVM = BUILD / "tests/support/testvm/jvm.dll"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def one_run(kind, count, size):
    """Seconds for `count` round trips, timed by the client."""
    path = r"\\.\pipe\fvnbench-" + uuid.uuid4().hex
    common = [path, str(count), str(size), windows_path(JVM)]
    quiet = dict(env=ENV, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.Popen(["wine", str(PIPEBENCH), kind, "server", *common], stdout=subprocess.DEVNULL, **quiet)
    try:
        out = subprocess.run(["wine", str(PIPEBENCH), kind, "client", *common], stdout=subprocess.PIPE, timeout=600,
                             check=True, **quiet).stdout.decode()
        server.wait(timeout=60)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
    fields = out.split()
    assert fields[:3] == [kind, str(count), str(size)], out
    return float(fields[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=3000, help="round trips per run")
    parser.add_argument("--size", type=int, default=64 << 10, help="block size in bytes")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    subprocess.run([str(SESSION), "start"], env=ENV, check=True)
    try:
        one_run("plain", 100, args.size)  # warm-up
        times = {kind: [] for kind in ("plain", "natives")}
        for _ in range(args.runs):  # alternating, so both see the same machine load
            for kind in times:
                times[kind].append(one_run(kind, args.count, args.size))
    finally:
        subprocess.run([str(SESSION), "stop"], env=ENV)

    mib = args.count * args.size * 2 / (1 << 20)  # both directions
    print(f"Pipe round trips: {args.count} x {args.size} bytes each way, {args.runs} runs (medians; each run in brackets)")
    medians = {}
    for kind, label in (("plain", "plain Win32 pipe pair"), ("natives", "pipe natives")):
        medians[kind] = statistics.median(times[kind])
        each = " ".join(f"{t:.3f}" for t in times[kind])
        print(f"  {label:<24} {args.count / medians[kind]:8.0f} round trips/s {mib / medians[kind]:8.0f} MiB/s   [{each}] s")
    print(f"  natives / plain          {medians['natives'] / medians['plain']:8.2f} x time")


if __name__ == "__main__":
    main()
