"""Cancel on every path that can be cancelled, as one table: the run kind
(GUI, quiet with "-splash", a language restart that reuses the earlier run's
directory or makes its own, extract-and-exit into a directory that is already
there, no own dialog with key 155) by where Cancel is pressed (the progress
dialog at the runtime probe, during a download, during the untar, after the
VM launch began; the locate-or-download dialog). Each row: the exit code,
what remains on disk, what the log says after the cancel, and no box that
reports the cancel as a failure. (The splash screen is a visible window of
the run: once it shows, the watchdog hides the progress dialog, so there is
no Cancel to press while it is up; "launched" is the last point.)"""
from dataclasses import dataclass

import pytest

from conftest import host_path, win_path
from download_server import MESSAGES, server  # noqa: F401 (fixture)
from runtime_archives import Dir, File, gz, tar_bytes
from runtimes import runtimes  # noqa: F401 (fixture)
from support_programs import eventually
from testvm import vm_runtime

TITLE = "Example Setup"
CHOOSER = MESSAGES["20004"]
KEEP = "not this run's"
# Cancel is pressed this long after the dialog shows, when the step under
# test surely runs: each starts well within it, and the held probe, the
# endless download, the VM's sleep and the untar (about ten seconds) last
# well beyond it.
SETTLED = 2000

# What must not follow a cancel in the log: the run going on to another step.
AFTER_CANCEL = ("Download location", "Downloading JRE", "download successful", "Done", "extracting JRE",
                "launching program", "ERROR: Could not start JVM", "ERROR: No JRE found", "untaring JRE was successful")


@dataclass
class Row:
    args: str
    directory: str  # "fresh" (a new temporary one), "reused" or "incomplete" (a restart's), "existing" (.test)
    cancel: str     # where: "probe", "probe-none", "locate", "download", "untar", "launched"
    config: dict
    code: int
    removed: bool   # the directory the run worked in is gone
    served: str = "/endless.tar.gz"  # what the download address asks the server for


NO_OWN_DIALOG = {"noOwnDialog": 1}
WITHOUT_ASKING = {"downloadWithoutAsking": 1}
ROWS = {
    "gui-probe": Row("", "fresh", "probe", {}, 0, True),
    "gui-probe-none-found": Row("", "fresh", "probe-none", {}, 0, True),
    "gui-locate": Row("", "fresh", "locate", {}, 1, True),
    "gui-download": Row("", "fresh", "download", {}, 0, True),
    # Between the 20 length queries of an answer without one (six seconds an attempt).
    "gui-download-no-length": Row("", "fresh", "download", {}, 0, True, "/nolength.tar.gz"),
    "gui-untar": Row("-nocheck", "fresh", "untar", {}, 0, True),
    "gui-launched": Row("", "fresh", "launched", {}, 0, False),
    "quiet-splash-probe": Row("-q -splash", "fresh", "probe", {}, 0, True),
    "quiet-splash-download": Row("-q -splash", "fresh", "download", WITHOUT_ASKING, 0, True),
    "restart-splash-probe": Row("__fvn_lang_restart -splash", "reused", "probe", {}, 0, False),
    "restart-splash-download": Row("__fvn_lang_restart -splash", "reused", "download", WITHOUT_ASKING, 0, False),
    "restart-incomplete-splash-probe": Row("__fvn_lang_restart -splash", "incomplete", "probe", {}, 0, True),
    "extract-existing-probe": Row("__fvn_extract_and_exit", "existing", "probe", {}, 0, False),
    "extract-existing-locate": Row("__fvn_extract_and_exit", "existing", "locate", {}, 1, False),
    "key155-locate": Row("", "fresh", "locate", NO_OWN_DIALOG, 1, True),
    "key155-download": Row("", "fresh", "download", NO_OWN_DIALOG, 0, True),
    "key155-download-without-asking": Row("", "fresh", "download", {**NO_OWN_DIALOG, **WITHOUT_ASKING}, 0, True),
}


def untar_archive():
    """Thousands of small files: the untar takes seconds under Wine and
    looks for a cancel before each entry."""
    entries = [Dir("lib/")]
    for part in range(20):
        entries += [Dir(f"lib/part{part}/")] + [File(f"lib/part{part}/file{i}.txt", b"x" * 200) for i in range(500)]
    return gz(tar_bytes(*entries))


def cancel_logged(tmp):
    return any("] Canceled installer" in p.read_text(encoding="utf-8-sig", errors="replace")
               for p in tmp.glob("fvn_nlog_*.log"))


def press_options(row):
    if row.cancel == "locate":  # give up in the file dialog first: only dialog 104 has Locate
        return dict(driver_options=["--press-in-order", "--press", "Locate", "--press", f"{CHOOSER}=Cancel",
                                    "--press", f"{TITLE}=Cancel"])
    if row.cancel == "download" and "downloadWithoutAsking" not in row.config:
        # Download in dialog 104, then Cancel in the progress dialog once it is enabled again.
        return dict(driver_options=["--press-in-order", "--press", "Download", "--press", f"{TITLE}=Cancel"])
    return dict(press=["Cancel"], press_delay={"untar": 1500}.get(row.cancel, SETTLED))


@pytest.mark.parametrize("case", ROWS)
def test_cancel(ws, server, runtimes, case):
    row = ROWS[case]
    earlier = ws.root / "earlier run"
    files = [{"sourceText": "#!testvm\nsleep 8000\n", "name": "fvnruntime.jar"},
             {"sourceText": "params", "name": "fvnparams.conf"}]
    if row.cancel == "untar":
        archive = ws.root / "jre.tar.gz"
        archive.write_bytes(untar_archive())
        files.append({"source": str(archive), "name": "jre.tar.gz"})
    exe = ws.pack({"config": {"2001": "i", "runtimeDownloadUrl": server.url(row.served), **row.config},
                   "messages": MESSAGES, "files": files})
    cwd = None
    if row.directory in ("reused", "incomplete"):
        earlier.mkdir()
        names = ["fvnruntime.jar", "fvnparams.conf"] if row.directory == "reused" else ["fvnruntime.jar"]
        for name in names + ["keep.txt"]:
            (earlier / name).write_text(KEEP)
        cwd = earlier
    elif row.directory == "existing":
        earlier = exe.with_name("setup.exe.test")
        earlier.mkdir()
        (earlier / "keep.txt").write_text(KEEP)
    env = {}
    runtime = None
    if row.cancel in ("probe", "probe-none"):
        runtime = runtimes("jre", hold="release", exit_code=1 if row.cancel == "probe-none" else 0)
    elif row.cancel == "launched":
        runtime = vm_runtime(runtimes)
    if runtime:
        env["FERROVANE_JAVA_HOME"] = runtime.win_home
    pending = ws.start(exe, row.args, env=env, cwd=cwd, timeout=90, **press_options(row))
    if row.cancel in ("probe", "probe-none"):
        # Released once the dialog has taken the cancel: the probe's answer
        # must not race the press.
        eventually(lambda: cancel_logged(ws.tmp), what="the cancel")
        (runtime.home / "release").write_text("")
    run = pending.wait()
    lines = run.log_lines()

    # Cancel came where the row says, and nothing after it went on.
    assert "Canceled installer" in lines, run.log
    cancelled = lines.index("Canceled installer")
    before = {"probe": "checkJavaExe (", "probe-none": "checkJavaExe (", "locate": "Download location",
              "download": "file size: " if row.served == "/endless.tar.gz" else "ERROR: HttpQueryInfo (try 1)",
              "untar": "extracting JRE", "launched": "launching program"}[row.cancel]
    assert any(l.startswith(before) for l in lines[:cancelled]), run.log
    after = lines[cancelled:]
    assert not [l for l in after if l.startswith(AFTER_CANCEL)], run.log
    if row.cancel == "launched":
        assert "cancel after the VM launch began" in after
    elif row.cancel != "locate":
        assert "work stopped after cancel" in after, run.log
    if row.cancel == "download":  # stopped at once, not retried
        queries = [i for i, l in enumerate(lines) if l.startswith("ERROR: HttpQueryInfo")]
        assert server.count(row.served) <= len(queries) + 1
        assert len([i for i in queries if i > cancelled]) <= 1
    if row.cancel == "untar":  # stopped before its end
        assert len([l for l in lines if l.startswith("extracting lib\\")]) < 10000
    assert run.message_boxes() == [] and run.stderr == ""
    assert run.code == row.code, run.log

    # What remains: the directory of a fresh run is gone; one the run did not make keeps what it held.
    if row.directory in ("fresh", "incomplete"):
        made = host_path(next(l for l in lines if l.startswith("Temp dir3: "))[len("Temp dir3: "):])
        assert made.exists() != row.removed
    if row.directory != "fresh":
        assert (earlier / "keep.txt").read_text() == KEEP
        assert not (earlier / "jre.tar.gz").exists()
        assert not [l for l in lines if l.startswith("emptying " + win_path(earlier))]
    if row.directory == "reused":
        assert sorted(p.name for p in earlier.iterdir()) == ["fvnparams.conf", "fvnruntime.jar", "keep.txt"]
