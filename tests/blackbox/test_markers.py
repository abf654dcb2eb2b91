"""The start-up markers in the registry. Runs alone (RUN_SERIAL): every
launcher run touches the shared "InstallStarted" value."""
from conftest import reg_query
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)

KEY = "HKCU\\SOFTWARE\\tarnwick\\mokru"


def marker(name):
    out = reg_query(KEY, name)
    return out is not None and name in out


def test_quiet_run_without_runtime_deletes_plain_marker(ws):
    run = ws.run(ws.pack(), "-q")
    assert run.code == 83
    assert not marker("InstallStarted")


def test_gui_run_leaves_per_process_marker_to_the_watchdog(ws, found_runtime):
    pending = ws.start(ws.pack(), press=["OK"], press_delay=1500, env=found_runtime)
    pid = pending.wait_for(lambda e: e["event"] == "start")["pid"]
    pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
    # The error box is the second visible window: the watchdog deleted its marker.
    assert not marker(f"InstallStarted_{pid}")
    assert marker("InstallStarted")
    run = pending.wait()
    assert run.code == 1
    assert "Java window visible" in run.log_lines()


def test_cancel_deletes_both_markers(ws):
    big = ws.root / "big.bin"
    big.write_bytes(b"\3" * (200 << 20))
    run = ws.run(ws.pack({"files": [{"source": str(big), "name": "big.bin"}]}), press=["Cancel"], press_delay=0)
    assert run.code == 0
    assert not marker("InstallStarted")
