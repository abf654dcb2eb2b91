"""The progress dialog and how failures reach the user."""
import subprocess

from conftest import win_path
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)


def dialog_of(run):
    dialogs = [w for w in run.windows() if w["class"] == "MyDialogClass"]
    assert len(dialogs) == 1
    return dialogs[0]


def test_progress_dialog_texts_and_error_box_owned_by_it(ws, artifacts, found_runtime):
    big = ws.root / "big.bin"
    big.write_bytes(b"\4" * (150 << 20))  # keeps the dialog up while the checksum runs
    exe = ws.pack({"messages": {"20013": "Example Setup", "20007": "Preparing...", "20012": "Stop"},
                   "files": [{"source": str(big), "name": "big.bin"}]})
    pending = ws.start(exe, press=["OK"], env=found_runtime)
    pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "MyDialogClass")
    subprocess.run(["import", "-window", "root", str(artifacts / "progress-dialog.png")], check=False)
    run = pending.wait()
    dialog = dialog_of(run)
    assert dialog["caption"] == "Example Setup"
    assert run.control_text(dialog, 1003) == "Preparing..."
    assert run.control_text(dialog, 2) == "Stop"
    controls = {c["id"]: c for c in dialog["controls"]}
    assert controls[1001]["class"] == "msctls_progress32" and controls[1001]["visible"]
    assert not controls[1002]["visible"]
    assert run.message_boxes() == [("Setup error", "The Java VM could not be started.\n\nLog: " +
                                    win_path(run.tmp / "fvn_nlog_1.log"))]
    # The box is the second visible window: the watchdog hides the dialog.
    assert {"event": "hidden", "hwnd": dialog["hwnd"]} in run.events
    assert run.code == 1


def test_message_argument_replaces_only_first_placeholder(ws):
    exe = ws.pack({"messages": {"1009": "Internal error {0} (code {0})"}, "files": [{"sourceText": "x" * 100, "name": "a"}]})
    data = bytearray(exe.read_bytes())
    exe.write_bytes(bytes(data[:-50]))  # cut inside the covered bytes
    run = ws.run(exe, "-q")
    log = win_path(run.tmp / "fvn_nlog_1.log")
    assert run.stderr == f"Internal error 34 (code {{0}})\r\n\r\nLog: {log}\r\n"
    assert run.code == 1


def test_message_without_placeholder_drops_argument(ws):
    exe = ws.pack({"messages": {"1009": "Internal error."}, "files": [{"sourceText": "x" * 100, "name": "a"}]})
    exe.write_bytes(exe.read_bytes()[:-50])
    run = ws.run(exe, "-q")
    assert run.stderr.startswith("Internal error.\r\n\r\nLog: ")
