#!/usr/bin/python3
"""Times the launcher's download of a 60 MB runtime archive from an HTTP
server on loopback under Wine (quiet, and with the progress dialog), next to
`curl` of the same address on the host, and prints the throughput ratio.

A benchmark, not a test: it prints figures and asserts nothing about speed.
"""
import argparse
import gzip
import http.server
import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from pathlib import Path

from startup_phases import BUILD, CACHE, ENV, LAUNCHER, MB, PACK, PREFIX, SESSION, build_installer, phase

WINDRIVER = Path(os.environ.get("WINDRIVER_EXE", BUILD / "tests/support/windriver/windriver.exe"))
BENCH_DIR = PREFIX / "drive_c/bench/download"
ARCHIVE = CACHE / "download-jre.tar.gz"


def archive(size_mb):
    """A jre.tar.gz of about size_mb MB (incompressible content, as jars mostly are), made once and cached."""
    if ARCHIVE.exists() and abs(ARCHIVE.stat().st_size - size_mb * MB) < MB:
        return ARCHIVE.read_bytes()
    data = random.Random(60).randbytes(size_mb * MB)
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as tar:
        info = tarfile.TarInfo("lib/rt.jar")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    packed = gzip.compress(raw.getvalue(), compresslevel=1, mtime=0)
    ARCHIVE.parent.mkdir(parents=True, exist_ok=True)
    ARCHIVE.write_bytes(packed)
    return packed


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def pack(address):
    manifest = {"config": {"107": "5", "150": address, "157": "1"}, "messages": {"1000": "Setup error"}}
    return build_installer(manifest, CACHE / "download-manifest.json", BENCH_DIR / "setup.exe")


def timed_lines(log):
    """(seconds since start, text) of each log line."""
    for line in log.read_text(encoding="utf-8-sig").splitlines():
        if line.startswith("[") and "] " in line:
            stamp, text = line[1:].split("] ", 1)
            seconds, millis = stamp.split(":")
            yield int(seconds) + int(millis) / 1000, text


def run_download(gui):
    """One run in its own temporary directory; from the log the seconds of the
    whole download (wininet loaded, connected, copied) and of the copy alone.
    The archive holds no runtime, so the run ends after unpacking it."""
    tmp = BENCH_DIR / "tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    tmp.mkdir(parents=True)
    subprocess.run(["wine", str(WINDRIVER), "--env", "TMP=C:\\bench\\download\\tmp", "--env",
                    "TEMP=C:\\bench\\download\\tmp", "--press", "Setup error=OK", "--", "C:\\bench\\download\\setup.exe",
                    *([] if gui else ["-q"])], env={**ENV, "FERROVANE_LOG": "yes"},
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines = [line for log in tmp.glob("fvn_nlog_*.log") for line in timed_lines(log)]
    if not any(text == "download successful" for _, text in lines):
        raise SystemExit(f"the run did not download the archive (log in {tmp})")
    return phase(lines, "Downloading JRE", "download successful"), phase(lines, "file size: ", "download successful")


def time_curl(address):
    with tempfile.TemporaryDirectory(dir=CACHE) as target:
        started = time.perf_counter()
        subprocess.run(["curl", "-s", "-f", "-o", os.path.join(target, "jre.tar.gz"), address], check=True)
        return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=60, help="archive size in MB (default 60)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement (default 3)")
    args = parser.parse_args()
    for tool in (LAUNCHER, PACK, WINDRIVER):
        if not tool.exists():
            raise SystemExit(f"{tool} is missing: build first (ninja in {BUILD})")
    if not shutil.which("curl"):
        raise SystemExit("curl is missing (scripts/setup.sh installs it)")
    body = archive(args.size_mb)
    server = serve(body)
    address = f"http://127.0.0.1:{server.server_address[1]}/jre.tar.gz"
    pack(address)  # the installer the runs start
    subprocess.run([str(SESSION), "start"], env=ENV, check=True)
    try:
        quiet = [run_download(gui=False) for _ in range(args.runs)]
        # The progress dialog needs an X display (xvfb-run -a).
        dialog = [run_download(gui=True) for _ in range(args.runs)] if os.environ.get("DISPLAY") else []
        if not dialog:
            print("download.py: no X display, so no runs with the progress dialog (run it under xvfb-run -a)")
    finally:
        shutil.rmtree(BENCH_DIR / "tmp", ignore_errors=True)
        subprocess.run([str(SESSION), "stop"], env=ENV)
    curl = [time_curl(address) for _ in range(args.runs)]
    server.shutdown()

    size = len(body) / MB
    print()
    print(f"Download of jre.tar.gz: {size:.1f} MiB from {address}, {args.runs} runs (medians; each run in brackets)")

    def row(label, values):
        median = statistics.median(values)
        print(f"  {label:<32}{median:8.3f} s {size / median:8.1f} MiB/s   [{' '.join(f'{v:.3f}' for v in values)}]")

    runs = {"quiet": quiet, "progress dialog": dialog}
    for label, values in runs.items():
        if values:
            row(f"launcher (Wine, {label})", [whole for whole, _ in values])
            row(f"  copy alone ({label})", [copy for _, copy in values])
    row("curl (host)", curl)
    for label, values in runs.items():
        if values:
            ratio = statistics.median(curl) / statistics.median(whole for whole, _ in values)
            print(f"  {'curl / launcher, ' + label:<32}{ratio:8.2f} (throughput ratio: launcher's share of curl's)")
    print("  the launcher's times come from its log (millisecond clock): the whole download from \"Downloading JRE\","
          " the copy from \"file size:\", both to \"download successful\"; curl's include its process start")
    return 0


if __name__ == "__main__":
    sys.exit(main())
