"""Folders whose names leave ASCII (or hold blanks) in each place a new user
has them: the installer's folder, TMP, the runtime home named by
FERROVANE_JAVA_HOME and a PATH entry. The runtime must be found, the VM's
options and properties must name the real folders (compared in their long
wide form, since a narrow path may be the 8.3 form), the log must name them,
PATH must reach the VM unchanged and the Java side must run.

Wine's ANSI code page is 1252 here, so "Jürgen" and "Œuvre" have clean narrow
forms and the Cyrillic and Chinese names go through their short forms; the
conversions for other code pages are unit tests (tests/unit/TextConversionTest.cpp)."""
import pytest

from conftest import win_path
from runtimes import run_search
from testvm import INSTALLER, run_installer, runtimes, vm_runtime  # noqa: F401

FOLDERS = ["Jürgen", "Œuvre", "Установка", "安装", "a b (1)"]
PLACES = ["installer", "tmp", "runtime", "path"]
SCRIPT = """print java side ran
long-property mokru.moduleName
long-property exedir
long-property mokru.tempDir
long-property java.library.path
env PATH
"""


def clean_narrow(text):
    """True when the text survives Wine's ANSI code page."""
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def out_value(vm, name):
    prefix = name + "="
    return next(line[len(prefix):] for line in vm.out if line.startswith(prefix))


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("folder", FOLDERS)
def test_folder_names_reach_the_vm(ws, runtimes, folder, place):
    base = ws.root / folder
    base.mkdir()
    exe_dir = base if place == "installer" else ws.root
    tmp = base / "tmp" if place == "tmp" else ws.tmp
    tmp.mkdir(exist_ok=True)
    runtime = vm_runtime(runtimes, name=f"{folder}/jre" if place == "runtime" else "jre")
    path = "C:\\windows\\system32;C:\\windows"
    if place == "path":
        (base / "bin").mkdir()
        path = f"{win_path(base)}\\bin;{path}"

    exe = ws.pack({"config": {**INSTALLER, "123": '-Dexedir="%FERROVANE_EXEDIR%"', "146": "."},
                   "files": [{"sourceText": "#!testvm\n" + SCRIPT, "name": "fvnruntime.jar"}]},
                  name=str((exe_dir / "setup.exe").relative_to(ws.root)))
    vm = run_installer(ws, exe, runtime, "-q", tmp=tmp, win_env={"PATH": path})

    assert vm.run.code == 0, vm.run.log
    assert "java side ran" in vm.out, vm.run.log
    assert vm.violations == []
    lines = vm.run.log_lines()
    # Wide forms in the log: the module, the runtime home's bin and the extraction directory.
    assert any(line.startswith("Started executable " + win_path(exe)) for line in lines), lines[:2]
    assert out_value(vm, "mokru.moduleName") == win_path(exe)
    exedir = next(o for o in vm.options if o.startswith("-Dexedir="))[len("-Dexedir="):]
    assert out_value(vm, "exedir") == win_path(exe_dir) + "\\", exedir
    # Key 146 "." names the same directory (which therefore exists).
    assert f"change working directory to {exedir.rstrip(chr(92))}" in lines
    assert vm.run.logs, "no log in " + win_path(tmp)
    extraction = out_value(vm, "mokru.tempDir")
    if clean_narrow(folder) or place != "tmp":
        assert extraction.startswith(win_path(tmp) + "\\"), extraction
    else:
        # The narrow search prefers a directory whose long name survives the code page.
        assert clean_narrow(extraction), extraction
    library_path = out_value(vm, "java.library.path").split(";")
    assert library_path[0].lower() == runtime.win_home.lower() + "\\bin"
    assert library_path[-len(path.split(";")):] == path.split(";"), library_path
    assert f"Setting PATH (native libs) " in vm.run.log
    # The launcher puts its own directories in front; what the run started with follows unchanged.
    assert out_value(vm, "PATH").endswith(";" + path), out_value(vm, "PATH")


@pytest.mark.parametrize("text", ["5€", "a–b", "„quoted“", "Œuvre"])
def test_configuration_text_in_code_page_1252_reaches_the_vm(ws, runtimes, text):
    """The packer stores configuration text in code page 1252; its characters
    0x80-0x9F (the euro sign, dashes, quotes) must not become control characters."""
    exe = ws.pack({"config": {**INSTALLER, "123": f'"-Dfvn.text={text}"'},
                   "files": [{"sourceText": "#!testvm\nproperty fvn.text\n", "name": "fvnruntime.jar"}]})
    vm = run_installer(ws, exe, vm_runtime(runtimes))
    assert vm.run.code == 0, vm.run.log
    assert f"-Dfvn.text={text}" in vm.options
    assert vm.out == [f"fvn.text={text}"]


@pytest.mark.parametrize("entry", ["S", "E"])
@pytest.mark.parametrize("folder", FOLDERS)
def test_search_entries_find_a_runtime_in_the_folder(ws, runtimes, folder, entry):
    """The search sequence's PATH entry (S) and variable entry (E) read wide
    and take a home outside the code page in its short form."""
    runtime = runtimes(f"{folder}/rt", "11.0.2")
    if entry == "S":
        config, env = {"128": "Sjava on the path;"}, {}
        win_env = {"PATH": win_path(runtime.home / "bin") + ";C:\\windows\\system32;C:\\windows"}
    else:
        config, env, win_env = {"128": "EFVN_TEST_RUNTIME_HOME;"}, {}, {"FVN_TEST_RUNTIME_HOME": runtime.win_home}
    result = run_search(ws, config, env=env, win_env=win_env)
    checked = [line for line in result.lines if line.startswith("checkJavaExe (")]
    assert checked and "?" not in checked[0], result.lines
    assert result.found()
    assert runtime.calls(), "the runtime's java.exe was probed"
