"""Both launchers on one machine (the prefix runs both widths), with a
runtime of each width installed: each launcher loads the one of its own
width, from the same search sequence and from the registry, whose default
view differs between them. What one launcher does alone runs in the width
suite (FVN_WIDTH=64)."""
import shutil

from conftest import win_path
from runtimes import javasoft, run_reg, runtimes, vm_record  # noqa: F401 (fixture)
from widths import JAVA_STUBS, LAUNCHERS, OTHER, STUB_JVM

WIDTHS = sorted(LAUNCHERS)


def installed_runtimes(make, versions):
    """A runtime of each width ({width: version}), its java.exe of that width too."""
    homes = {}
    for width, version in versions.items():
        runtime = make(f"jre{width}", version, jvm=STUB_JVM[width])
        for name in ("java.exe", "javaw.exe"):
            shutil.copyfile(JAVA_STUBS[width], runtime.home / "bin" / name)
        homes[width] = runtime
    return homes


def run_launcher(ws, width, config):
    """Runs the launcher of a width quietly; its log lines (lower case: the
    search lower-cases directories) and the VM libraries that were loaded."""
    exe = ws.pack({"width": width, "config": config}, name=f"setup{width}.exe", launcher=LAUNCHERS[width])
    record = ws.root / f"vm-record{width}.txt"
    run = ws.run(exe, "-q", env={"FVN_TESTJVM_RECORD": win_path(record)})
    loaded = [value.lower() for name, value in vm_record(record) if name == "loaded"]
    return [line.lower() for line in run.log_lines()], loaded


def vm_dll(runtime):
    return (runtime.win_home + "\\bin\\client\\jvm.dll").lower()


def test_each_launcher_loads_its_own_width_from_the_same_sequence(ws, runtimes):
    """The sequence names the 32-bit runtime first: the 32-bit launcher
    loads it and goes no further; the 64-bit one gets the bad-format error
    for it and goes on to its own."""
    homes = installed_runtimes(runtimes, {32: "17.0.15", 64: "17.0.15"})
    sequence = "".join(f"A{homes[width].win_home};" for width in WIDTHS)
    for width, tried in ((32, [32]), (64, [32, 64])):
        lines, loaded = run_launcher(ws, width, {"vmSearchSequence": sequence})
        libraries = [line for line in lines if line.startswith("trying ") and line.endswith("(exists 1)")]
        assert libraries == [f"trying {vm_dll(homes[w])} (exists 1)" for w in tried]
        failed = [lines[i - 1] for i, line in enumerate(lines) if line == "failed with error code 193"]
        assert failed == libraries[:-1]
        assert loaded == [vm_dll(homes[width])]


# The 32-bit runtime is the newer one: a 64-bit launcher that read the 32-bit view would take it.
REGISTERED = {32: "17.0.15", 64: "11.0.2"}


def test_each_launcher_reads_the_registry_view_of_its_width(ws, runtimes):
    """A runtime of each width registered in the view of its width: each
    launcher finds only the one in its own default view, and loads it."""
    homes = installed_runtimes(runtimes, REGISTERED)
    keys = {width: javasoft("JRE", version, homes[width].home)[0] for width, version in REGISTERED.items()}
    try:
        for width in WIDTHS:
            run_reg([f'add "{keys[width]}" /v JavaHome /d "{homes[width].win_home}" /f'], ws.root / "reg", view=width)
        for width in WIDTHS:
            lines, loaded = run_launcher(ws, width, {"vmSearchSequence": "Y;", "165": "0"})
            own, other = homes[width], homes[OTHER[width]]
            assert f"found sun {own.win_java} {REGISTERED[width]}".lower() in lines
            assert not any(other.win_home.lower() in line for line in lines)
            assert loaded == [vm_dll(own)]
    finally:
        for width in WIDTHS:
            run_reg([f'delete "{keys[width]}" /f'], ws.root / "reg", check=False, view=width)
