"""Entry: internal modes, command-line switches, the "-temp" option and the
fatal texts of reading the appended data."""
import struct

import pytest

import appended
from conftest import LAUNCHER, pointer_text, win_path
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)

NO_RUNTIME = 83


def launcher_bytes():
    return LAUNCHER.read_bytes()


def write_installer(ws, payload, name="setup.exe", **header):
    exe = ws.root / name
    exe.write_bytes(appended.installer(launcher_bytes(), payload, **header))
    return exe


@pytest.mark.parametrize("args, expected", [
    # The wrapper's window handle, logged as a pointer of the launcher's width.
    ("__fvn_msi123 -q", ["msi wrapper " + pointer_text(123)]),
    ("__fvn_msiX -q", ["msi wrapper " + pointer_text(0)]),
    ("__fvn_reboot x -q", ["Init done", "Quiet installer."]),
    ("__fvn_extract_and_exit_more -q", ["extract and exit mode"]),
])
def test_internal_mode_recognised_on_argument_text(ws, args, expected):
    run = ws.run(ws.pack(), args)
    lines = run.log_lines()
    for line in expected:
        assert line in lines
    assert run.code == NO_RUNTIME


def test_wrapper_mode_opens_no_dialog_of_its_own(ws, found_runtime):
    run = ws.run(ws.pack(), "__fvn_msi42", press=["OK"], env=found_runtime)
    assert "msi wrapper " + pointer_text(42) in run.log_lines()
    assert not [w for w in run.windows() if w["class"] == "MyDialogClass"]
    assert run.message_boxes() == [("Setup error", "The Java VM could not be started.\n\nLog: " + win_path(run.tmp / "fvn_nlog_1.log"))]
    assert run.code == 1


def test_windel_with_two_tokens_is_a_normal_start(ws, found_runtime):
    run = ws.run(ws.pack(), "__fvn_windel", press=["OK"], env=found_runtime)
    assert "Init done" in run.log_lines()
    assert run.code == 1


@pytest.mark.parametrize("args, quiet_dispatch, code", [
    ("-q", True, NO_RUNTIME),
    ("-dir C:\\OBrien -q", True, NO_RUNTIME),
    ("-dir C:\\O'Brien -q", False, 1),   # the unmatched quote swallows "-q"
    ("-x\t-q", False, 1),                # a tab does not separate
    ("-q -splash", False, NO_RUNTIME),    # dialog shown after all, the run stays quiet
])
def test_quiet_switch_as_split(ws, found_runtime, args, quiet_dispatch, code):
    run = ws.run(ws.pack(), args, press=["OK"], env=found_runtime if code == 1 else None)
    lines = run.log_lines()
    assert ("Quiet installer." in lines) == quiet_dispatch
    assert "Starting work" in lines
    if code == 1:  # GUI mode: the dialog, then the error box owned by it
        assert [w for w in run.windows() if w["class"] == "MyDialogClass"]
    assert run.code == code


def test_manual_temp_dir_usable(ws):
    chosen = ws.root / "chosen temp"
    chosen.mkdir()
    run = ws.run(ws.pack(), f'-temp "{win_path(chosen)}" -q')
    path = win_path(chosen)
    assert f"Using manual temp dir {path} ({path})" in run.log_lines()
    assert any(l.startswith(f"Temp dir3: {path}\\mkr") for l in run.log_lines())
    assert run.code == NO_RUNTIME


@pytest.mark.parametrize("kind", ["missing", "file"])
def test_manual_temp_dir_not_usable_falls_back(ws, kind):
    target = ws.root / "nodir"
    if kind == "file":
        target.write_text("not a directory")
    run = ws.run(ws.pack(), f"/temp {win_path(target)} -q")
    path = win_path(target)
    # The wide probe failed, so no narrow form was made.
    assert f"Manual temp dir not usable {path} ()" in run.log_lines()
    assert any(l.startswith(f"Temp dir3: {win_path(ws.tmp)}\\mkr") for l in run.log_lines())


def test_temp_as_last_argument_is_dropped(ws):
    run = ws.run(ws.pack(), "-q -temp")
    assert not any("manual temp dir" in l.lower() for l in run.log_lines())
    assert run.code == NO_RUNTIME


def config_entry(key, value: bytes):
    return struct.pack("<ii", key, len(value)) + value


@pytest.mark.parametrize("case, payload, text", [
    ("no appended data", None, "Internal Error: readInt"),
    ("wrong magic", "magic", "Internal Error: magic"),
    ("header cut in covered length", "cut header", "Internal Error: readLong"),
    ("config count without entries", struct.pack("<i", 0x7FFFFFFF), "Internal Error: readInt"),
    ("config value cut", struct.pack("<i", 1) + struct.pack("<ii", 107, 10) + b"5", "Internal Error: readString"),
    ("config length negative", struct.pack("<i", 1) + struct.pack("<ii", 107, -5), "Internal Error: readString"),
    ("config length huge", struct.pack("<i", 1) + struct.pack("<ii", 107, 0x7FFFFFF0) + b"x" * 64,
     "Internal Error: readString"),
    ("message cut", struct.pack("<ii", 0, 1) + struct.pack("<ii", 1000, 8) + b"E\0", "Internal Error: readWString"),
    ("language tag cut", struct.pack("<iii", 0, 0, 1) + struct.pack("<i", 5) + b"de", "Internal Error: readString"),
])
@pytest.mark.parametrize("args", ["", "-q"])
def test_reader_failure_is_fatal_with_its_text(ws, case, payload, text, args):
    raw = launcher_bytes()
    if payload is None:
        data = raw
    elif payload == "magic":
        data = appended.installer(raw, appended.body(), magic=0x12345678)
    elif payload == "cut header":
        data = appended.installer(raw, appended.body())[:appended.image_end(raw) + 14]
    else:
        data = raw[:appended.image_end(raw)] + appended.header(payload) + payload
    exe = ws.root / "setup.exe"
    exe.write_bytes(data)
    run = ws.run(exe, args, press=["OK"])
    # The stores are not read yet: a box (even with -q) without caption.
    assert run.message_boxes() == [("", text + "\n\nLog: " + win_path(run.tmp / "fvn_nlog_1.log"))]
    assert run.code == 1


def test_negative_counts_mean_empty_sections(ws):
    payload = struct.pack("<iii", -1, -7, -3)
    exe = write_installer(ws, payload)
    run = ws.run(exe, "-q")
    assert run.code == NO_RUNTIME
    assert "Init done" in run.log_lines()


def test_launcher_type_other_than_installer_sends_errors_to_stderr(ws, found_runtime):
    exe = ws.pack({"config": {"107": "0"}})
    run = ws.run(exe, env=found_runtime)
    assert run.message_boxes() == []
    log = win_path(run.tmp / "fvn_nlog_1.log")
    assert run.stderr == f"The Java VM could not be started.\r\n\r\nLog: {log}\r\n"
    assert run.code == 1


def test_caption_falls_back_to_configuration_value(ws, found_runtime):
    exe = ws.pack({"config": {"1000": "Caption from config"}, "messages": {"1000": ""}})
    run = ws.run(exe, press=["OK"], env=found_runtime)
    captions = [c for c, _ in run.message_boxes()]
    assert captions == ["Caption from config"]


def test_language_set_changes_dialog_and_box_texts(ws, found_runtime):
    manifest = {"messages": {"20013": "Setup", "1005": "No VM."},
                "languages": [{"tag": "de", "messages": {"20013": "Einrichtung", "1005": "Keine VM."}}]}
    run = ws.run(ws.pack(manifest), press=["Setup error=#1"], env={"LC_ALL": "de_DE.UTF-8", **found_runtime})
    dialog = [w for w in run.windows() if w["class"] == "MyDialogClass"][0]
    assert dialog["caption"] == "Einrichtung"
    assert run.message_boxes()[0][1].startswith("Keine VM.\n\nLog: ")
