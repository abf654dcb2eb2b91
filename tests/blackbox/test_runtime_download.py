"""A runtime downloaded from a loopback HTTP server when none is shipped or
installed: in quiet mode with key 157, from the progress dialog after the
Download button, and the failures (a cut connection, no length, 404, a
refused port, a redirect loop, stalls) with their retries."""
import re
import subprocess

import pytest

from conftest import DRIVE_C, host_path, win_path
from download_server import DOWNLOAD_FAILED, MAIN_RAN, MESSAGES, installer, refused_port, server  # noqa: F401
from runtime_archives import Dir, File, gz, tar_bytes
from testvm import read_trace


def run_traced(ws, exe, args="-q", **options):
    trace = ws.root / "vmtrace.jsonl"
    trace.unlink(missing_ok=True)
    run = ws.run(exe, args, env={"FVN_TESTVM_TRACE": win_path(trace)}, **options)
    return run, read_trace(trace)


def extraction_dir(run):
    return next(l for l in run.log_lines() if l.startswith("Temp dir3: "))[len("Temp dir3: "):]


@pytest.mark.parametrize("path", ["/jre.tar.gz", "/moved.tar.gz"], ids=["direct", "redirected"])
def test_quiet_download_with_key_157(ws, server, path):
    address = server.url(path)
    run, trace = run_traced(ws, installer(ws, address, config={"downloadWithoutAsking": 1}))
    lines = run.log_lines()
    assert run.stdout.splitlines()[0] == "No JRE found. Trying to download."
    assert server.count("/jre.tar.gz") == 1 and server.count(path) == 1
    if path != "/jre.tar.gz":
        assert f"redirected to {server.url('/jre.tar.gz')}" in lines
    assert f"Download location: {address}" in lines
    assert "the download address uses plain http" in lines
    order = ["Downloading JRE", f"file size: {len(server.archive)}", "download successful", "Done", "extracting JRE",
             "Loading of JVM-DLL successful"]
    at = [next(i for i, l in enumerate(lines) if l.startswith(step)) for step in order]
    assert at == sorted(at), lines
    jre = extraction_dir(run) + "\\jre"
    assert any(e["event"] == "JNI_CreateJavaVM" for e in trace)
    assert MAIN_RAN in run.stdout
    assert not host_path(extraction_dir(run) + "\\jre.tar.gz").exists()
    assert f"JRE dir: {jre}" in lines
    assert run.code == 0


def test_downloaded_archive_climbing_out_of_jre_is_refused(ws, server):
    server.archive = gz(tar_bytes(Dir("lib/"), File("lib/ok.txt", b"ok"), File("../evil-downloaded.txt", b"evil")))
    run, trace = run_traced(ws, installer(ws, server.url("/jre.tar.gz"), config={"downloadWithoutAsking": 1}))
    lines = run.log_lines()
    assert "download successful" in lines
    assert any(l.startswith("ERROR: refusing ") for l in lines)
    assert not any(e["event"] == "JNI_CreateJavaVM" for e in trace)
    assert list(ws.root.rglob("evil*")) + list(DRIVE_C.glob("evil*")) == []
    assert run.code == 1


def retry_lines(lines):
    return lines.count("ERROR: Retry JRE download")


STALLED = "ERROR: no connection or no data for 30 s: the attempt failed"

# path (or None: a refused port), log lines each attempt writes, requests per attempt.
FAILURES = {
    "cut short": ("/short.tar.gz", ["ERROR: InternetReadFile failed with error code"], 1),
    "no length": ("/nolength.tar.gz", ["ERROR: HttpQueryInfo (try 20) failed", "ERROR: Giving up"], 20),
    "404": ("/missing.tar.gz", ["ERROR: the server answered with HTTP status 404"], 1),
    "refused": (None, ["ERROR: InternetOpenUrl failed with error code 12029"], 0),
    "redirect loop": ("/loop.tar.gz", ["ERROR: more than 10 redirects"], 11),
    # The first attempt is sent to a port that never accepts, the second gets
    # no answer, the third half the body: each held open, none ever closed.
    "stalled": ("/stall-each-way.tar.gz", [STALLED], 1),
}


@pytest.mark.parametrize("case", FAILURES)
def test_failed_download_is_retried_then_fatal(ws, server, case):
    path, attempt_lines, requests = FAILURES[case]
    address = server.url(path) if path else f"http://127.0.0.1:{refused_port()}/jre.tar.gz"
    # A stall must end the run in well under two minutes (three attempts of 30 s).
    run, trace = run_traced(ws, installer(ws, address, config={"downloadWithoutAsking": 1}), timeout=115)
    lines = run.log_lines()
    for line in attempt_lines:
        assert len([l for l in lines if l.startswith(line)]) == 3, (line, lines)
    if path:
        assert server.count(path) == 3 * requests
    assert retry_lines(lines) == 2
    if case == "no length":
        tries = [int(m.group(1)) for l in lines if (m := re.match(r"ERROR: HttpQueryInfo \(try (\d+)\)", l))]
        assert tries == list(range(1, 21)) * 3
    # Nothing half-downloaded is kept or unpacked, and the VM never starts.
    assert "download successful" not in lines and "extracting JRE" not in lines
    assert not any(e["event"] == "JNI_CreateJavaVM" for e in trace)
    assert not host_path(extraction_dir(run)).exists()
    assert DOWNLOAD_FAILED in run.stderr
    assert run.code == 1


def test_download_from_the_progress_dialog(ws, server, artifacts):
    exe = installer(ws, server.url("/slow.tar.gz"), config={"minJavaVersion": "1.8", "maxJavaVersion": "11"})
    trace = ws.root / "vmtrace.jsonl"
    pending = ws.start(exe, press=["Download"], env={"FVN_TESTVM_TRACE": win_path(trace)})

    def progress_line(e):
        return e["event"] == "window" and any(c.get("id") == 1002 and c.get("visible") and " MB of " in c["text"]
                                              for c in e["controls"])

    pending.wait_for(progress_line)
    subprocess.run(["/usr/bin/import", "-window", "root", str(artifacts / "download-progress.png")], check=False)
    run = pending.wait()
    lines = run.log_lines()
    reports = [w for w in run.events if w["event"] == "window" and w["class"] == "MyDialogClass"]
    texts = {run.control_text(w, 1003) for w in reports}
    assert MESSAGES["20001"] in texts
    statuses = [run.control_text(w, 1002) for w in reports]
    assert MESSAGES["20009"] in statuses
    size = len(server.archive) / 1048576
    shown = [s for s in statuses if s and " MB of " in s]
    assert all(re.fullmatch(r"\d+\.\d\d MB of %.2f MB \(\d+\.\d%%\) at \d+\.\d kb/s" % size, s) for s in shown), shown
    # The check ends at 100 of the driver's 0-400 and the unpacking at 200:
    # the download moves in between, not back over the check's part.
    bars = [(c["pos"], c["range"]) for w in reports if progress_line(w) for c in w["controls"] if c.get("id") == 1001]
    assert all(100 <= p <= 200 and r == [0, 400] for p, r in bars) and any(100 < p < 200 for p, _ in bars), bars
    assert server.count("/slow.tar.gz") == 1
    assert lines.index("download successful") < lines.index("extracting JRE")
    assert MAIN_RAN in run.stdout
    assert run.code == 0


def test_dialog_opened_only_for_the_download_closes_again(ws, server):
    # No own dialog: the driver opens the progress dialog just to host the download.
    exe = installer(ws, server.url("/slow.tar.gz"), config={"noOwnDialog": 1, "downloadWithoutAsking": 1},
                    script=f"await-hidden 5000\nprint {MAIN_RAN}\nexit 0\n")
    run = ws.run(exe)
    dialogs = [w for w in run.windows() if w["class"] == "MyDialogClass"]
    assert len(dialogs) == 1 and MESSAGES["20001"] in {run.control_text(w, 1003) for w in run.events
                                                       if w["event"] == "window" and w["hwnd"] == dialogs[0]["hwnd"]}
    # Gone before the Java side looked.
    assert "progress window hidden" in run.stdout
    lines = run.log_lines()
    assert lines.index("Done") < lines.index("extracting JRE")
    assert MAIN_RAN in run.stdout
    assert run.code == 0
