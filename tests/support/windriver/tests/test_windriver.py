"""Black-box tests of windriver.exe driving wdprobe.exe under Wine."""
import time

import pytest

MB_OK, MB_YESNO = 0, 4
IDOK, IDYES, IDNO = 1, 6, 7
OWN_ERROR, TIMEOUT = 120, 121
MSGBOX_TEXT_ID = 0xFFFF


def kinds(events):
    return [e["event"] for e in events]


def of_kind(events, kind):
    return [e for e in events if e["event"] == kind]


def control(window, control_id):
    return next(c for c in window["controls"] if c["id"] == control_id)


def wait_for(condition, what, limit=60):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"gave up waiting for {what}")
        time.sleep(0.05)


@pytest.mark.parametrize("caption, text", [
    ("Cap", "Hello"),
    ("Grüße 日本", 'He said "hi" \\ back\nslash\ttab'),
])
def test_message_box_is_reported_pressed_and_destroyed(driver, caption, text):
    run = driver.drive(driver.probe_line("msgbox", caption, text, MB_OK), "--press", "OK")

    assert run.code == IDOK
    # A poll may catch the box hidden in the moment before it is destroyed.
    events = [e for e in run.events if e["event"] != "hidden"]
    assert kinds(events) == ["start", "window", "pressed", "destroyed", "exit"]
    start, window, pressed, destroyed, exit_ = events
    assert window["pid"] == start["pid"]
    assert window["class"] == "#32770"
    assert window["caption"] == caption
    assert window["visible"] is True
    left, top, right, bottom = window["rect"]
    assert right > left and bottom > top
    assert control(window, MSGBOX_TEXT_ID)["text"] == text
    assert control(window, IDOK)["class"] == "Button"
    assert pressed == {"event": "pressed", "hwnd": window["hwnd"], "button": "OK", "id": IDOK}
    assert destroyed["hwnd"] == window["hwnd"]
    assert exit_ == {"event": "exit", "code": IDOK}
    assert run.stdout == run.stderr == ""


@pytest.mark.parametrize("probe_args, options, code, pressed", [
    pytest.param(["msgbox", "Cap", "Hello", MB_YESNO], ["--press", "no"], IDNO, [("No", IDNO)], id="text-ignores-case"),
    pytest.param(["msgbox", "Cap", "Hello", MB_YESNO], ["--press", "#6"], IDYES, [("Yes", IDYES)], id="by-id"),
    pytest.param(["msgbox", "Cap", "Hello", MB_YESNO], ["--press", "Other=Yes", "--press", "Ca=No"], IDNO,
                 [("No", IDNO)], id="caption-selects-rule"),
    pytest.param(["msgbox", "Cap", "Hello", MB_OK, 2], ["--press", "OK", "--press", "OK"], 2 * IDOK,
                 [("OK", IDOK)] * 2, id="one-rule-per-window"),
    pytest.param(["msgbox", "Cap", "Hello", MB_OK, 2], ["--press-all", "--press", "OK", "--press-delay", "0"],
                 2 * IDOK, [("OK", IDOK)] * 2, id="press-all-reuses-rule"),
    pytest.param(["msgbox", "Cap", "Hello", MB_OK, 2], ["--press", "OK", "--timeout", "2500"], TIMEOUT,
                 [("OK", IDOK)], id="rule-fires-once"),
    pytest.param(["progress"], ["--press", "Progress=&Cancel"], 2, [("Cancel", 2)], id="custom-dialog"),
    pytest.param(["progress"], ["--press", "Progress=#42"], 42, [("#42", 42)], id="command-without-control"),
    pytest.param(["spawn", "msgbox", "Cap", "Hello", MB_OK], ["--press", "OK"], IDOK, [("OK", IDOK)],
                 id="window-of-grandchild"),
])
def test_press_rules(driver, probe_args, options, code, pressed):
    run = driver.drive(driver.probe_line(*probe_args), *options)

    assert run.code == code
    presses = of_kind(run.events, "pressed")
    assert [(p["button"], p["id"]) for p in presses] == pressed
    for press in presses:
        before = run.events[:run.events.index(press)]
        assert press["hwnd"] in {w["hwnd"] for w in of_kind(before, "window")}


@pytest.mark.parametrize("options, code, out, events", [
    pytest.param(["--press", "Form=OK", "--tick", "Remember", "--text", "Form=#1152=a b.txt"], 5, "a b.txt checked=1",
                 [("ticked", 1200), ("pressed", 1)], id="tick-and-press"),
    pytest.param(["--press", "Form=OK", "--tick", "#1200", "--tick", "#1200"], 5, " checked=0",
                 [("ticked", 1200), ("ticked", 1200), ("pressed", 1)], id="tick-twice"),
    pytest.param(["--press", "Form=!close", "--tick", "Remember"], 6, "closed checked=1",
                 [("ticked", 1200), ("pressed", 0)], id="close"),
    pytest.param(["--press", "Form=OK", "--tick", "#77", "--timeout", "2500"], TIMEOUT, "", [],
                 id="missing-box-holds-the-rule"),
])
def test_ticks_before_a_press(driver, options, code, out, events):
    run = driver.drive(driver.probe_line("form"), *options)

    assert run.code == code
    assert run.stdout == out
    assert [(e["event"], e["id"]) for e in run.events if e["event"] in ("ticked", "pressed")] == events
    box = [control(w, 1200) for w in of_kind(run.events, "window")]
    assert box[0]["checked"] == 0


def test_progress_dialog_changes_are_reported(driver):
    run = driver.drive(driver.probe_line("progress"))

    assert run.code == 3
    windows = of_kind(run.events, "window")
    assert {(w["hwnd"], w["class"], w["caption"]) for w in windows} == {
        (windows[0]["hwnd"], "WdProbeDialog", "Progress")}
    # Under load a report may catch the dialog while its controls are still being made.
    bars = [b for b in (control(w, 1001) for w in windows) if b is not None]
    assert bars and all(b["class"] == "msctls_progress32" for b in bars)
    assert bars[-1]["range"] == [0, 100]
    positions = [b["pos"] for b in bars]
    assert positions == sorted(positions) and len(set(positions)) >= 3
    assert len({control(w, 1003)["text"] for w in windows}) >= 3
    assert control(windows[0], 1002) == {"class": "Static", "id": 1002, "text": "status", "visible": False}
    assert control(windows[0], 2) == {"class": "Button", "id": 2, "text": "Cancel", "visible": True}
    assert kinds(run.events)[-2:] == ["destroyed", "exit"]


def test_window_that_hides_itself(driver):
    run = driver.drive(driver.probe_line("hide"), "--press", "Cancel", "--press-delay", "0")

    assert run.code == 4
    assert kinds(run.events) == ["start", "window", "pressed", "hidden", "destroyed", "exit"]
    assert len({e["hwnd"] for e in run.events[1:-1]}) == 1


@pytest.mark.parametrize("probe_args, code", [(["exit", 7], 7), (["sleep", 300], 0)])
def test_program_without_windows(driver, probe_args, code):
    run = driver.drive(driver.probe_line(*probe_args))

    assert run.code == code
    assert kinds(run.events) == ["start", "exit"]
    assert run.events[1] == {"event": "exit", "code": code}


def test_timeout_kills_program_and_descendants(driver):
    output = driver.tmp / "stdout.txt"
    with output.open("wb") as stdout:
        background = driver.start(driver.probe_line("spawn", "sleep"), "--timeout", "5000", stdout=stdout)
        wait_for(lambda: output.read_text().startswith("spawned ") and driver.events(),
                 "the child and grandchild")
        pids = [driver.events()[0]["pid"], int(output.read_text().split()[1])]
        assert [driver.probe("alive", pid).returncode for pid in pids] == [1, 1]
        assert background.wait(timeout=120) == TIMEOUT

    events = driver.events()
    assert kinds(events) == ["start", "timeout", "exit"]
    assert events[-1] == {"event": "exit", "code": TIMEOUT, "killed": True}
    assert [driver.probe("alive", pid).returncode for pid in pids] == [0, 0]


def test_windows_of_other_processes_are_ignored(driver):
    signals = driver.tmp / "foreign"
    signals.mkdir()
    holder = driver.start_probe("hold", driver.windows_path(signals))
    try:
        wait_for((signals / "shown").exists, "the foreign window")
        run = driver.drive(driver.probe_line("sleep", 500), "--press", "Cancel")
    finally:
        (signals / "stop").touch()
        holder.wait(timeout=120)

    assert run.code == 0
    assert kinds(run.events) == ["start", "exit"]


@pytest.mark.parametrize("options, tail, expected", [
    pytest.param([], ' echo  "a b"  grüße "q\\"x" ""', None, id="quotes-spaces-unicode"),
    pytest.param(["--cwd", r"C:\windows"], " cwd", r"C:\windows", id="cwd"),
])
@pytest.mark.parametrize("quoted_program", [False, True])
def test_command_line_file_is_passed_verbatim(driver, options, tail, expected, quoted_program):
    program = f'"{driver.probe_path}"' if quoted_program else driver.probe_path
    line = program + tail
    run = driver.drive(line, *options)

    assert run.code == 0
    assert run.stdout == (expected or line)
    assert run.stderr == ("" if expected else "wdprobe stderr\n")


@pytest.mark.parametrize("report_name", ["report.jsonl", "odd -- name.jsonl"])
def test_child_gets_raw_line_after_dashes_and_std_streams(driver, report_name):
    report = driver.tmp / report_name
    done = driver.windriver("--report", driver.windows_path(report), "--", driver.probe_path, "echo", "plain", "words")

    assert done.returncode == 0
    assert done.stdout.decode() == driver.probe_path + " echo plain words"
    assert done.stderr.decode() == "wdprobe stderr\n"
    assert kinds(driver.events(report)) == ["start", "exit"]


@pytest.mark.parametrize("args, message", [
    ([], "missing -- PROGRAM"),
    (["--"], "no program after --"),
    (["--timeout", "soon", "--", "x.exe"], "--timeout needs a number"),
    (["--bogus", "1", "--", "x.exe"], "unknown option: --bogus"),
    (["--press"], "missing value: --press"),
    (["--tick", "OK", "--", "x.exe"], "--tick belongs to a --press before it"),
    (["--cmdline-file", r"Z:\nonexistent\line.txt"], "cannot read"),
    (["--", r"Z:\nonexistent\nope.exe", "arg"], r"cannot start Z:\nonexistent\nope.exe: "),
])
def test_own_errors_exit_120_with_a_reason(driver, args, message):
    done = driver.windriver(*args)

    assert done.returncode == OWN_ERROR
    assert done.stdout == b""
    first_line = done.stderr.decode().splitlines()[0]
    assert first_line.startswith("windriver: ") and message in first_line
