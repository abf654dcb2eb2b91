"""The start-up sequence up to the Java runtime: integrity check, extraction,
extract-and-exit mode, single instance, language and process environment."""
import json
import subprocess

import pytest

from conftest import PACK, host_path, pointer_text, win_path
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)

NO_RUNTIME = 83
TWO_FILES = [{"sourceText": "first file", "name": "fvnruntime.jar"},
             {"sourceText": "second", "name": "lib\\data.bin"}]


def inspect(exe):
    return json.loads(subprocess.run([str(PACK), "inspect", "--json", str(exe)], capture_output=True,
                                     text=True).stdout)


def extraction_dir(run):
    line = next(l for l in run.log_lines() if l.startswith("Temp dir3: "))
    return host_path(line[len("Temp dir3: "):])


def test_quiet_run_without_runtime(ws):
    run = ws.run(ws.pack({"files": TWO_FILES}), "-q")
    assert run.stdout == "No JRE found. Aborting.\r\n"
    assert run.code == NO_RUNTIME
    target = extraction_dir(run)
    assert (target / "fvnruntime.jar").read_text() == "first file"
    assert (target / "lib" / "data.bin").read_text() == "second"
    assert "ERROR: No JRE found" in run.log_lines()


def test_zero_size_file_is_not_created_and_names_beyond_count_ignored(ws):
    files = [{"sourceText": "", "name": "empty.txt"}, {"sourceText": "kept", "name": "kept.txt"},
             {"sourceText": "skipped", "name": "skipped.txt", "extract": False}]
    run = ws.run(ws.pack({"files": files, "config": {"2002": "2"}}), "-q")
    target = extraction_dir(run)
    assert sorted(p.name for p in target.iterdir()) == ["kept.txt"]
    assert "Included files: 2" in run.log_lines()


def test_two_directory_levels_fail_file_creation(ws):
    exe = ws.pack({"files": [{"sourceText": "x", "name": "a.txt"}]})
    # The packer refuses such names, so patch the stored list in place (same length).
    data = exe.read_bytes().replace(b"a.txt;", b"a\\b\\c;"[:6])
    exe.write_bytes(data)
    run = ws.run(exe, "-q -nocheck")
    assert "Internal error 11." in run.stderr
    assert run.code == 1


@pytest.mark.parametrize("args", ["", "-q"])
def test_extract_and_exit_mode(ws, found_runtime, args):
    exe = ws.pack({"files": TWO_FILES + [{"sourceText": "rest", "name": "unextracted.bin", "extract": False}],
                   "config": {"2002": "2"}})
    position = inspect(exe)["files"][2]["sizeOffset"]
    run = ws.run(exe, "__fvn_extract_and_exit " + args if args else "__fvn_extract_and_exit", press=["OK"],
                 env=None if args else found_runtime)
    test_dir = exe.with_name("setup.exe.test")
    assert (test_dir / "fvnruntime.jar").read_text() == "first file"
    assert (test_dir / "lib" / "data.bin").read_text() == "second"
    assert not (test_dir / "unextracted.bin").exists()
    if args:  # quiet: the runtime choice comes first and finds none
        assert run.code == NO_RUNTIME
    else:
        assert (test_dir / "unextracted.txt").read_text() == str(position)
        assert run.code == 0


def flip(exe, offset):
    data = bytearray(exe.read_bytes())
    data[offset] ^= 0x01
    exe.write_bytes(bytes(data))


DAMAGED_BOX = ("Example Setup", "The installer file is damaged.")


@pytest.mark.parametrize("where", ["config", "message", "file data", "last byte"])
@pytest.mark.parametrize("args", ["", "-q"])
def test_flipped_byte_in_covered_area(ws, where, args):
    exe = ws.pack({"files": TWO_FILES})
    info = inspect(exe)
    offset = {"config": info["config"][0]["offset"] + 8, "message": info["messages"][0]["offset"] + 8,
              "file data": info["files"][0]["dataOffset"] + 2, "last byte": info["fileSize"] - 1}[where]
    flip(exe, offset)
    run = ws.run(exe, args, press=["OK"])
    assert run.message_boxes() == [DAMAGED_BOX]  # shown in every mode
    assert run.code == 1
    assert not [l for l in run.log_lines() if l.startswith("Temp dir3")]


def test_covered_bytes_cut_short(ws):
    exe = ws.pack({"files": TWO_FILES})
    exe.write_bytes(exe.read_bytes()[:-3])
    run = ws.run(exe, press=["OK"])
    log = win_path(run.tmp / "fvn_nlog_1.log")
    assert run.message_boxes() == [("Setup error", f"Internal error 34.\n\nLog: {log}")]
    assert any(l.startswith("ERROR: check ReadFile failed 0 ") for l in run.log_lines())
    assert run.code == 1


@pytest.mark.parametrize("checksum, args", [(False, ""), (True, "-nocheck")])
def test_check_skipped_then_damage_found_by_extraction(ws, checksum, args):
    exe = ws.pack({"files": TWO_FILES, "checksum": checksum})
    exe.write_bytes(exe.read_bytes()[:-3])
    run = ws.run(exe, args, press=["OK"])
    assert "verifying integrity length" not in " ".join(run.log_lines())
    assert run.message_boxes() == [DAMAGED_BOX]
    assert any(l.startswith("ERROR: Failed to extract ") for l in run.log_lines())
    assert run.code == 1


def test_check_skipped_jumps_progress_to_101(ws, found_runtime):
    big = ws.root / "big.bin"
    big.write_bytes(b"\0" * (40 << 20))
    run = ws.run(ws.pack({"files": [{"source": str(big), "name": "big.bin"}]}), "-nocheck", press=["OK"],
                 env=found_runtime)
    bars = [c for w in run.events if w["event"] == "window" for c in w["controls"] if c.get("id") == 1001]
    assert any(b["range"] == [100, 400] and b["pos"] == 101 for b in bars)


def test_verification_moves_progress_bar(ws, found_runtime):
    big = ws.root / "big.bin"
    big.write_bytes(b"\1" * (40 << 20))
    run = ws.run(ws.pack({"files": [{"source": str(big), "name": "big.bin"}]}), press=["OK"], env=found_runtime)
    positions = [c["pos"] for w in run.events if w["event"] == "window"
                 for c in w["controls"] if c.get("id") == 1001]
    assert positions == sorted(positions) and positions[-1] >= 100
    assert len(set(p for p in positions if 1 < p < 100)) >= 1


def test_cancel_while_verifying_ends_with_zero(ws):
    big = ws.root / "big.bin"
    big.write_bytes(b"\2" * (200 << 20))
    run = ws.run(ws.pack({"files": [{"source": str(big), "name": "big.bin"}]}), press=["Cancel"], press_delay=0)
    assert "Canceled installer" in run.log_lines()
    assert run.code == 0


def test_single_instance_second_start_exits(ws, found_runtime):
    exe = ws.pack({"config": {"10005": "1"}})
    first = ws.start(exe, press=["OK"], press_delay=4000, env=found_runtime)
    first_pid = first.wait_for(lambda e: e["event"] == "start")["pid"]
    first.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
    second = ws.run(exe, "-q")
    assert f"other pid {first_pid}" in second.log_lines()
    assert "exiting" in second.log_lines()
    assert second.code == 0
    assert first.wait().code == 1


def test_numbered_instances(ws, found_runtime):
    exe = ws.pack()
    held = []
    for _ in range(2):
        pending = ws.start(exe, press=["OK"], press_delay=5000, env=found_runtime)
        pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
        held.append(pending)
    third = ws.run(exe, "-q")
    name = "Local\\" + win_path(exe).lower().replace("\\", "_").replace(" ", "_") + "2"
    assert any(l.startswith(f"semaphore name {name}, code 0,") for l in third.log_lines())
    for pending in held:
        pending.wait()


LANGUAGE_SETS = [{"tag": "de", "messages": {"20013": "DE", "1005": "Keine VM."}},
                 {"tag": "de_CH", "messages": {"20013": "CH"}},
                 {"tag": "sr", "messages": {"20013": "SR"}},
                 {"tag": "en", "messages": {"20013": "EN"}}]


@pytest.mark.parametrize("locale, tag, caption, box", [
    ("de_CH.UTF-8", "de_CH", "CH", "Keine VM."),
    ("de_DE.UTF-8", "de_DE", "DE", "Keine VM."),
    ("sr_BA.UTF-8@latin", "sr", "SR", "The Java VM could not be started."),  # only its primary language is known
    ("fy_NL.UTF-8", "en", "EN", "The Java VM could not be started."),
])
def test_language_sets_follow_user_interface_language(ws, found_runtime, locale, tag, caption, box):
    exe = ws.pack({"messages": {"20013": "Default"}, "languages": LANGUAGE_SETS})
    run = ws.run(exe, press=["Setup error=#1"], env={"LC_ALL": locale, **found_runtime})  # button texts follow the locale; the id of OK is 1
    assert f"language/country is {tag}" in run.log_lines()
    dialog = [w for w in run.windows() if w["class"] == "MyDialogClass"][0]
    assert dialog["caption"] == caption
    assert run.message_boxes()[0][1].startswith(box + "\n\nLog: ")


def test_later_matching_set_wins(ws, found_runtime):
    sets = [{"tag": "de_CH", "messages": {"20013": "CH"}}, {"tag": "de", "messages": {"20013": "DE"}}]
    run = ws.run(ws.pack({"languages": sets}), press=["Setup error=#1"],
                 env={"LC_ALL": "de_CH.UTF-8", **found_runtime})
    assert [w for w in run.windows() if w["class"] == "MyDialogClass"][0]["caption"] == "DE"


@pytest.mark.parametrize("args, value", [
    ("-Dsun.locale.formatasdefault=true", "true"),
    ("-Dsun.locale.formatasdefault=true -Dsun.locale.formatasdefault=false", "false"),
    ("-Dsun.locale.formatasdefault=yes", "false"),
    ("", "false"),
])
def test_format_as_default_switch(ws, args, value):
    run = ws.run(ws.pack(), (args + " -q").strip())
    assert f"sun.locale.formatasdefault is {value}" in run.log_lines()


@pytest.mark.parametrize("deeper", [False, True])
def test_fatal_exit_removes_extraction_directory_two_levels_deep(ws, found_runtime, deeper):
    exe = ws.pack({"files": TWO_FILES})
    pending = ws.start(exe, press=["OK"], press_delay=1500, env=found_runtime)
    pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
    log = next(ws.tmp.glob("fvn_nlog_*.log")).read_text(encoding="utf-8-sig")
    target = host_path(next(l for l in log.splitlines() if "Temp dir3: " in l).split("Temp dir3: ")[1])
    if deeper:
        (target / "lib" / "deeper").mkdir()
        (target / "lib" / "deeper" / "kept.txt").write_text("three levels down")
    run = pending.wait()
    assert run.code == 1
    if deeper:  # files up to the second level go; a directory that still has content stays
        assert sorted(str(p.relative_to(target)) for p in target.rglob("*")) == \
            ["lib", "lib/deeper", "lib/deeper/kept.txt"]
    else:  # also when the driver had made it the current directory
        assert not target.exists()


@pytest.mark.parametrize("present, missing_line", [
    (["fvnruntime.jar", "fvnparams.conf"], None),
    (["fvnruntime.jar"], "could not find fvnparams.conf"),
    ([], "could not find fvnruntime.jar"),
])
def test_language_restart_reuses_complete_directory(ws, present, missing_line):
    earlier = ws.root / "earlier run"
    earlier.mkdir()
    for name in present:
        (earlier / name).write_text("from the earlier run")
    exe = ws.pack({"files": [{"sourceText": "new", "name": "fvnruntime.jar"},
                             {"sourceText": "new", "name": "fvnparams.conf"}]})
    run = ws.run(exe, "__fvn_lang_restart", cwd=earlier)
    lines = run.log_lines()
    assert "language restart" in lines
    assert not any(l.startswith("semaphore name") for l in lines)  # no instance claim
    assert run.stdout == "No JRE found. Aborting.\r\n" and run.code == NO_RUNTIME
    if missing_line is None:
        assert f"Current working dir: {win_path(earlier)}" in lines
        assert "extracting files" not in lines
    else:
        assert missing_line in lines
        assert "extracting files done" in lines
        assert extraction_dir(run) != earlier


def test_second_instance_brings_first_to_front(ws, found_runtime):
    exe = ws.pack({"config": {"10005": "1", "10008": "1"}})
    first = ws.start(exe, press=["OK"], press_delay=4000, env=found_runtime)
    box = first.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
    second = ws.run(exe, "-q")
    lines = second.log_lines()
    assert f"found window {pointer_text(int(box['hwnd'], 16))}" in lines
    assert lines.index("foreground") < lines.index("popup") < lines.index("done") < lines.index("exiting")
    assert second.code == 0
    first.wait()
