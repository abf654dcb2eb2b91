"""The watchdog against the Java side's window: the progress dialog is
hidden when the script opens its window, or when it writes start-up marker
2 before any window; a screenshot of the dialog with its bar part-way is
kept as an artefact."""
import subprocess

from conftest import reg_query
from testvm import INSTALLER, VmRun, read_trace, runtimes, script_file, vm_environment, vm_runtime  # noqa: F401

DIALOG_CLASS = "MyDialogClass"


def progress(event):
    bars = [c for c in event.get("controls", []) if c["class"] == "msctls_progress32"]
    return bars[0]["pos"] if bars else None


def run_gui(ws, runtime, script, on_start=None):
    exe = ws.pack({"config": INSTALLER, "files": [script_file(script)]})
    env, trace = vm_environment(ws, runtime)
    pending = ws.start(exe, env=env)
    if on_start:
        on_start(pending)
    run = pending.wait()
    return VmRun(run, read_trace(trace))


def dialog_shown(vm):
    return len([w for w in vm.run.windows() if w["class"] == DIALOG_CLASS]) == 1


def test_dialog_hidden_when_the_java_window_opens(ws, runtimes, artifacts):
    def screenshot_part_way(pending):
        # While the script sleeps the watchdog moves the bar on from 100 towards 390.
        pending.wait_for(lambda e: e["event"] == "window" and e["class"] == DIALOG_CLASS
                         and progress(e) is not None and 100 < progress(e) < 390)
        subprocess.run(["/usr/bin/import", "-window", "root", str(artifacts / "dialog103-progress.png")], check=False)

    vm = run_gui(ws, vm_runtime(runtimes), "sleep 2500\nwindow Example Wizard\nawait-hidden 20000\nexit 0\n",
                 screenshot_part_way)
    assert vm.out == ["window opened: Example Wizard", "progress window hidden"]
    assert "Java window visible" in vm.run.log_lines()
    assert dialog_shown(vm)  # and then hidden, as the script saw
    positions = [progress(e) for e in vm.run.events if e.get("class") == DIALOG_CLASS and progress(e) is not None]
    assert 175 in positions and max(positions) <= 390
    assert vm.run.code == 0


def test_dialog_hidden_when_the_java_side_writes_marker_2(ws, runtimes):
    vm = run_gui(ws, vm_runtime(runtimes), "marker 2\nawait-hidden 20000\nexit 0\n")
    assert vm.out == ["marker 2", "progress window hidden"]
    assert "Java window visible" in vm.run.log_lines()
    assert dialog_shown(vm)  # and then hidden, as the script saw
    pid = vm.run.events[0]["pid"]
    assert reg_query("HKCU\\SOFTWARE\\tarnwick\\mokru", f"InstallStarted_{pid}") is None
    assert vm.run.code == 0
