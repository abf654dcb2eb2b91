"""Start-up faults a new user meets: a relative "-temp", the log prompt's
explorer command, several copies started at once, a cancelled extraction,
a damaged length, the dialog's end when the Java main returns."""
import pytest

from conftest import win_path

NO_RUNTIME = 83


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
    run = ws.run(ws.pack(), "-create-fvn-log -q", press=["Yes"], keep_log=False, tmp=tmp)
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
