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
