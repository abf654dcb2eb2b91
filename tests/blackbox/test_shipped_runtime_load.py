"""The shipped runtime, packed by the packer from a runtime directory, loaded
from "jre"; an installed runtime preferred over it (key 161); the search when
it does not load; embedded ".pack" files expanded with the loaded runtime."""
import os
import shutil
from pathlib import Path

import pytest

from conftest import BUILD, host_path, win_path
from runtimes import make_runtime, runtimes, vm_record  # noqa: F401 (fixture)
from testvm import INSTALLER, TESTVM_JLI, TESTVM_JVM, script_file, vm_runtime

UNPACK200 = Path(os.environ.get("FVN_UNPACK200", BUILD / "tests/support/unpack200/unpack200.exe"))
VM_NOT_STARTED = "The Java VM could not be started."


def shipped(ws, name="shipped", **layout):
    """A runtime directory for the manifest's "runtime" field."""
    runtime = make_runtime(ws.root / name, "1.8.0_201", **layout)
    return runtime.home


def run_installer(ws, config=None, runtime_dir=None, files=(), args="-q"):
    manifest = {"config": config or {}, "files": list(files)}
    if runtime_dir:
        manifest["runtime"] = {"directory": str(runtime_dir)}
    record = ws.root / "vm.record"
    run = ws.run(ws.pack(manifest), args, win_env={"FVN_TESTJVM_RECORD": win_path(record)})
    return run, [value for name, value in vm_record(record) if name == "loaded"]


def extraction_dir_win(run):
    return next(l for l in run.log_lines() if l.startswith("Temp dir3: "))[len("Temp dir3: "):]


def test_shipped_runtime_is_loaded_from_jre(ws):
    run, loaded = run_installer(ws, runtime_dir=shipped(ws))
    lines = run.log_lines()
    jre = extraction_dir_win(run) + "\\jre"
    assert lines.index(f"JRE dir: {jre}") < lines.index("Loading of JVM-DLL successful")
    assert "ERROR: Could not load bundled JRE. Trying to find another JRE." not in lines
    assert [p.lower() for p in loaded] == [(jre + "\\bin\\client\\jvm.dll").lower()]
    assert not host_path(extraction_dir_win(run) + "\\jre.tar.gz").exists()
    # The stand-in VM refuses to be created: the launch itself fails.
    assert "ERROR: Could not start JVM" in lines
    assert VM_NOT_STARTED in run.stderr
    assert run.code == 1


def test_installed_runtime_preferred_over_the_shipped_one(ws, runtimes):
    installed = runtimes("installed")
    run, loaded = run_installer(ws, {"preferInstalledRuntime": 1, "vmSearchSequence": "A" + installed.win_home},
                                runtime_dir=shipped(ws))
    lines = run.log_lines()
    assert "JRE included" in lines
    assert "extracting JRE" not in lines
    assert [p.lower() for p in loaded] == [win_path(installed.home / "bin/client/jvm.dll").lower()]
    assert "ERROR: Could not start JVM" in lines


def test_shipped_runtime_used_when_none_is_installed(ws):
    run, loaded = run_installer(ws, {"preferInstalledRuntime": 1}, runtime_dir=shipped(ws))
    lines = run.log_lines()
    assert "extracting JRE" in lines
    assert [p.lower() for p in loaded] == [(extraction_dir_win(run) + "\\jre\\bin\\client\\jvm.dll").lower()]


def test_runtime_that_does_not_load_leads_to_the_search(ws, runtimes):
    installed = runtimes("installed")
    broken = shipped(ws, vm_dirs=())  # java.exe but no VM library
    run, loaded = run_installer(ws, {"vmSearchSequence": "A" + installed.win_home}, runtime_dir=broken)
    lines = run.log_lines()
    at = lines.index("ERROR: Could not load bundled JRE. Trying to find another JRE.")
    assert "Loading of JVM-DLL successful" in lines[at:]
    assert [p.lower() for p in loaded] == [win_path(installed.home / "bin/client/jvm.dll").lower()]


def test_embedded_pack_files_are_expanded_with_the_loaded_runtime(ws):
    if not UNPACK200.exists():
        pytest.fail(f"{UNPACK200} is missing: the build needs add_subdirectory(tests/support/unpack200)")
    home = shipped(ws)
    shutil.copyfile(UNPACK200, home / "bin" / "unpack200.exe")
    files = [{"sourceText": "packed app", "name": "app.jar.pack"}, {"sourceText": "plain", "name": "data.txt"}]
    run, _ = run_installer(ws, runtime_dir=home, files=files)
    lines = run.log_lines()
    target = extraction_dir_win(run)
    assert lines.index("unpacking app.jar.pack") < lines.index("unpack done") < lines.index("ERROR: Could not start JVM")
    calls = host_path(target + "\\jre\\bin\\unpack200.calls").read_text().splitlines()
    assert len(calls) == 1 and calls[0].endswith(f' -r "{target}\\app.jar.pack" "{target}\\app.jar"')
    # The exit routine lists what it removes: the jar, no longer its packed form.
    assert f"attempting to delete {target}\\app.jar" in lines
    assert f"attempting to delete {target}\\app.jar.pack" not in lines


def bar_positions(run):
    return [c["pos"] for w in run.events if w["event"] == "window" for c in w["controls"] if c.get("id") == 1001]


# The watchdog's first step from the base, and first steps it cannot take from it.
WATCHDOG = {100: (175, ()), 200: (250, (175, 325)), 300: (325, (175,))}


@pytest.mark.parametrize("packed, base", [(False, 200), (True, 300)])
def test_watchdog_continues_from_the_unpacking(ws, packed, base):
    home = shipped(ws, jvm=TESTVM_JVM)
    shutil.copyfile(TESTVM_JLI, home / "bin" / "jli.dll")
    exe = ws.pack({"config": {**INSTALLER, "pack200Runtime": packed}, "files": [script_file("sleep 1300\nexit 0\n")],
                   "runtime": {"directory": str(home)}})
    run = ws.run(exe)
    positions = bar_positions(run)
    first, never = WATCHDOG[base]
    assert first in positions and not set(never) & set(positions), positions
    assert run.code == 0


def test_watchdog_starts_at_100_when_an_installed_runtime_is_preferred(ws, runtimes):
    installed = vm_runtime(runtimes, "installed")
    exe = ws.pack({"config": {**INSTALLER, "preferInstalledRuntime": 1, "vmSearchSequence": "A" + installed.win_home},
                   "files": [script_file("sleep 1300\nexit 0\n")], "runtime": {"directory": str(shipped(ws))}})
    run = ws.run(exe)
    assert "extracting JRE" not in run.log_lines()
    assert WATCHDOG[100][0] in bar_positions(run)
    assert run.code == 0
