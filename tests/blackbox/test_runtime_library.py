"""Loading the VM library of an accepted runtime: the VM folders and key 152,
the development kit's own runtime, PATH and the DLL search around a failed
load, a library without the VM entry, and the universal C runtime preload."""
import pytest

from conftest import win_path, wine
from runtimes import JVM_NO_ENTRY, JVM_OTHER_WIDTH, run_search, runtimes  # noqa: F401 (fixture)

NO_RUNTIME = 83


def search_in(*homes, **config):
    return {"128": ";".join("A" + r.win_home for r in homes), **config}


def dll(runtime, folder):
    return win_path(runtime.home / folder / "jvm.dll").lower()


def tried(result):
    return [l for l in result.lines if l.startswith("Trying ") and "(exists" in l]


@pytest.mark.parametrize("folders, configured, order, loaded", [
    (("server",), "", ["client 0", "server 1"], "server"),
    (("client", "server"), "", ["client 1"], "client"),
    (("client", "server"), "server", ["server 1"], "server"),
    (("j9vm",), "", ["client 0", "server 0", "j9vm 1"], "j9vm"),
    (("server",), "classic", ["classic 0", "client 0", "server 1"], "server"),
])
def test_vm_folders(ws, runtimes, folders, configured, order, loaded):
    runtime = runtimes("rt", "11.0.2", vm_dirs=[f"bin/{f}" for f in folders])
    result = run_search(ws, search_in(runtime, **{"152": configured}))
    bin_dir = win_path(runtime.home / "bin").lower()
    assert tried(result) == [f"Trying {bin_dir}\\{o.split()[0]}\\jvm.dll (exists {o.split()[1]})" for o in order]
    assert result.loaded == [dll(runtime, f"bin/{loaded}")]
    assert result.found()


def test_development_kit_loads_the_library_of_its_runtime(ws, runtimes):
    jdk = runtimes("jdk", "11.0.2", java_dirs=("bin",), vm_dirs=("jre/bin/server",))
    result = run_search(ws, search_in(jdk))
    bin_dir = win_path(jdk.home / "bin").lower()
    assert f"Trying {bin_dir}\\..\\jre\\bin\\server\\jvm.dll (exists 1)" in result.lines
    assert result.loaded == [dll(jdk, "jre/bin/server")]
    # Only the runtime's bin stays in front of PATH; the kit's own bin was taken back.
    path = result.recorded("PATH")[0].lower().split(";")
    assert path[0] == bin_dir + "\\..\\jre\\bin" and bin_dir not in path


def test_runtime_of_the_other_width_fails_and_path_is_restored(ws, runtimes):
    other = runtimes("other", "17.0.15", vm_dirs=("bin/server",), jvm=JVM_OTHER_WIDTH)
    own = runtimes("own", "11.0.2")
    result = run_search(ws, search_in(other, own))
    lines = result.lines
    other_bin = win_path(other.home / "bin").lower()
    assert lines.count("Failed with error code 193") == 1  # the system's bad-format error
    setting = [l for l in lines if l.startswith("Setting PATH ") and "native libs" not in l]
    old = setting[0].split(" ", 3)[3][len(other_bin) + 1:]
    assert setting[1] == f"Setting PATH {old}"  # the other width's bin taken out again
    assert result.loaded == [dll(own, "bin/client")]
    assert result.recorded("PATH")[0].lower() == (win_path(own.home / "bin") + ";" + old).lower()
    assert "Loading of JVM-DLL successful" in lines


def test_only_a_runtime_of_the_other_width(ws, runtimes):
    other = runtimes("other", "17.0.15", vm_dirs=("bin/server",), jvm=JVM_OTHER_WIDTH)
    result = run_search(ws, search_in(other))
    assert "ERROR: Could not get DLL-Handle." in result.lines
    assert result.run.code == NO_RUNTIME


def test_library_without_vm_entry(ws, runtimes):
    runtime = runtimes("rt", "11.0.2", jvm=JVM_NO_ENTRY)
    result = run_search(ws, search_in(runtime))
    lines = result.lines
    assert "ERROR: Could not load functions" in lines
    assert "ERROR: Could not get DLL-Handle." not in lines
    assert result.run.code == NO_RUNTIME


@pytest.mark.parametrize("windows, preload", [("win81", True), ("win10", False)])
def test_universal_runtime_preload(ws, runtimes, windows, preload):
    runtime = runtimes("rt", "11.0.2", files=["bin/ucrtbase.dll"])
    # Wine reports the configured Windows version per executable name.
    name = f"fvn_ucrt_{windows}.exe"
    key = f"HKCU\\Software\\Wine\\AppDefaults\\{name}"
    wine("reg", "add", key, "/v", "Version", "/d", windows, "/f", check=True)
    try:
        result = run_search(ws, search_in(runtime), name=name)
    finally:
        wine("reg", "delete", key, "/f")
    lines = result.lines
    assert ("Preloading ucrtbase.dll 4" in lines) == preload
    assert "Could not preload ucrtbase.dll" not in lines
    # The VM library saw the extraction directory as current again.
    working = next(l for l in lines if l.startswith("Current working dir: ")).split(": ", 1)[1]
    assert result.recorded("cwd") == [working]
