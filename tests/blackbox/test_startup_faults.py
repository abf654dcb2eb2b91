"""Start-up faults a new user meets: a relative "-temp", the log prompt's
explorer command, several copies started at once, a cancelled extraction,
a damaged length, the dialog's end when the Java main returns."""
import struct
import subprocess

import pytest

import appended
from conftest import LAUNCHER, win_path
from download_server import installer, server  # noqa: F401
from testvm import INSTALLER, runtimes, script_file, vm_environment, vm_runtime  # noqa: F401

NO_RUNTIME = 83


def launcher_bytes():
    return LAUNCHER.read_bytes()


@pytest.mark.parametrize("given", ["rel", "rel\\sub", ".\\rel", "..\\up"])
def test_relative_manual_temp_dir_is_made_absolute(ws, given):
    """The driver changes into the extraction directory; a relative one would
    then be resolved again from inside it."""
    cwd = ws.root / "cwd"
    cwd.mkdir()
    target = (cwd / given.replace("\\", "/")).resolve()
    target.mkdir(parents=True)
    exe = ws.pack({"files": [{"sourceText": "x", "name": "a.txt"}]})
    run = ws.run(exe, f"-temp {given} -q", cwd=cwd)
    path = win_path(target)
    lines = run.log_lines()
    assert f"Using manual temp dir {path} ({path})" in lines
    assert any(l.startswith(f"Temp dir3: {path}\\mkr") for l in lines), lines
    assert any(l.startswith(f"extracting {path}\\mkr") and l.endswith("\\a.txt (size: 1)") for l in lines), lines
    assert run.message_boxes() == [] and "Internal error" not in run.stdout
    assert run.code == NO_RUNTIME


def test_log_prompt_quotes_the_path_for_explorer(ws):
    tmp = ws.root / "a b (1)"
    tmp.mkdir()
    try:
        run = ws.run(ws.pack(), "-create-fvn-log -q", press=["Yes"], keep_log=False, tmp=tmp)
    finally:
        # The explorer window it opened would stay, and with it the prefix's other runs waiting on it.
        subprocess.run(["pkill", "-f", "explorer.exe /select,"], check=False)
    calling = [l for l in run.log_lines() if l.startswith("calling ")]
    assert len(calling) == 1, run.log
    command = calling[0][len("calling "):]
    assert command.lower().startswith("c:\\windows\\explorer.exe /select,\"")
    assert command.endswith("\""), command
    selected = command[command.index('"') + 1:-1]
    assert '"' not in selected and selected.lower().endswith(".log"), selected
    assert run.code == NO_RUNTIME


def test_copies_started_together_keep_one_log_each(ws):
    """Each run claims its log name atomically: eight copies started at once
    leave eight logs with one header each, none shared or truncated."""
    exe = ws.pack()
    for round_number in range(3):
        tmp = ws.root / f"round{round_number}"
        tmp.mkdir()
        runs = [ws.start(exe, "-q", tmp=tmp) for _ in range(8)]
        assert [r.wait().code for r in runs] == [NO_RUNTIME] * 8
        logs = sorted(tmp.glob("fvn_nlog_*.log"))
        assert len(logs) == 8, [p.name for p in logs]
        for log in logs:
            text = log.read_text(encoding="utf-8-sig")
            assert text.count("Started executable ") == 1, (log.name, text)
            assert text.rstrip().endswith("ERROR: No JRE found"), (log.name, text)


def test_gui_run_ends_when_the_java_main_returns(ws, runtimes):
    """The hidden progress dialog's message loop must not keep the process
    (and its instance name and extraction directory) once the VM is gone."""
    exe = ws.pack({"config": INSTALLER, "files": [script_file("print main ran\n")]})
    run_env, _ = vm_environment(ws, vm_runtime(runtimes))
    run = ws.run(exe, env=run_env, timeout=20)
    assert run.code == 0, run.events
    assert "main returned" in run.log_lines()
    dialogs = [w for w in run.windows() if w["class"] == "MyDialogClass"]
    assert len(dialogs) == 1
    assert {"event": "destroyed", "hwnd": dialogs[0]["hwnd"]} in run.events


@pytest.mark.parametrize("args, config", [("__fvn_msi", {}), ("", {"noOwnDialog": 1})], ids=["msi", "key-155"])
def test_error_after_the_download_dialog_is_shown(ws, server, args, config):
    """Without a progress dialog of its own (msi mode without a window, or
    key 155) the download is hosted in dialog 103, which closes when it is
    done; an error after that must not be owned by the destroyed dialog."""
    server.archive = b"not a runtime archive"
    exe = installer(ws, server.url("/jre.tar.gz"), config={"downloadWithoutAsking": 1, **config})
    run = ws.run(exe, args, press=["OK"], timeout=30)
    lines = run.log_lines()
    assert "download successful" in lines and "Done" in lines
    boxes = run.message_boxes()
    assert len(boxes) == 1 and boxes[0][0] == "Setup error", (boxes, run.log)
    assert run.code == 1


@pytest.mark.parametrize("config", [{}, {"noOwnDialog": 1}], ids=["own", "key-155-download-host"])
def test_progress_dialog_that_cannot_be_made_is_a_failure(ws, config):
    """Without a display no dialog can be made; that must not end as success,
    nor (key 155: the dialog that was to host the download) go on to the VM
    launch without a runtime."""
    run = ws.run(ws.pack({"config": dict(config)}), env={"DISPLAY": ""}, timeout=20)
    lines = run.log_lines()
    assert any(l.startswith("ERROR: progress dialog could not be made") for l in lines), run.log
    assert ("Starting work" in lines) == bool(config)
    assert "launching program" not in lines
    assert run.code == 1


@pytest.mark.parametrize("args, keep_log", [("-nocheck", True), ("", True), ("-nocheck", False)],
                         ids=["during-extraction", "during-checksum", "log-not-asked-for"])
def test_cancel_leaves_no_extraction_directory(ws, args, keep_log):
    """Cancel ends the run as a normal end does (exit code 0, the log's exit
    handler runs), after the driver stopped and the directory was removed."""
    big = ws.root / "big.bin"
    with open(big, "wb") as out:
        out.truncate(200 << 20)
    exe = ws.pack({"files": [{"source": str(big), "name": "big.bin"}]})
    # Pressed soon: the 200 MB take only about 0.15 s to check or to extract.
    run = ws.run(exe, args, press=["Cancel"], press_delay=20, timeout=60, keep_log=keep_log)
    assert run.code == 0
    assert [p.name for p in run.tmp.iterdir() if p.is_dir()] == []
    if keep_log:
        lines = run.log_lines()
        assert "Canceled installer" in lines and "work stopped after cancel" in lines
    else:
        assert run.logs == []


def test_damaged_length_in_a_large_installer_shows_the_readers_text(ws):
    """A length field that fits inside a nearly 2 GB file must not become a
    2 GB allocation: the reader refuses it with its own text."""
    raw = launcher_bytes()
    payload = struct.pack("<i", 1) + struct.pack("<ii", 107, 0x70000000)
    exe = ws.root / "setup.exe"
    with open(exe, "wb") as out:
        out.write(raw[:appended.image_end(raw)] + appended.header(payload) + payload)
        out.truncate(0x78000000)  # sparse: the length lies within the file
    run = ws.run(exe, "-q", press=["OK"])
    assert run.message_boxes() == [("", "Internal Error: readString\n\nLog: " + win_path(run.tmp / "fvn_nlog_1.log"))]
    assert run.code == 1
