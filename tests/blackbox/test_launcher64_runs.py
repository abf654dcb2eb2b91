"""Each launcher under Wine (the prefix runs both widths): the start-up
sequence with a test VM of its own width, the splash and a shipped runtime
of that width, the search skipping a runtime of the other width, the
registry's default view, and the messages that name a width (1016,
1019/1020 and the locate dialog's "%S")."""
import shutil

import pytest
from PIL import Image

from conftest import win_path
from natives import Var, native
from runtimes import delete_keys, javasoft, make_runtime, run_reg, runtimes, vm_record  # noqa: F401 (fixture)
from testvm import INSTALLER, read_trace, script_file
from widths import JAVA_STUBS, LAUNCHERS, OTHER, STUB_JVM, TESTVM_DIR

WIDTHS = pytest.mark.parametrize("width", sorted(LAUNCHERS), ids=lambda w: f"{w}bit")
CHOOSER = "Locate java.exe"
TITLE = "Example Setup"
MESSAGES = {
    "1016": "No usable {0}-bit Java runtime was found.",
    "1017": "32-bit wording: {0} names no working runtime.",
    "1018": "64-bit wording: {0} names no working runtime.",
    "1019": "32-bit wording: the runtime at {0} is damaged.",
    "1020": "64-bit wording: the runtime at {0} is damaged.",
    "20004": CHOOSER,
    "20006": "This program needs a %S-bit Java runtime. Locate one on this computer.",
    "20011": "Locate",
    "20019": "at least",
}


def vm_home(make, name, width):
    """A runtime home with the test VM (and its jli.dll) of a width."""
    runtime = make(name, jvm=TESTVM_DIR[width] / "jvm.dll")
    shutil.copyfile(TESTVM_DIR[width] / "jli.dll", runtime.home / "bin" / "jli.dll")
    return runtime


def pack(ws, width, config=None, files=(), messages=None):
    return ws.pack({"width": width, "config": dict(config or {}), "files": list(files), "messages": messages or {}},
                   launcher=LAUNCHERS[width])


SCRIPT = """print main runs
native FolderInfo getWindowsDirectory0 ()Ljava/lang/String;
native Win32CommunicationBackend getCurrentProcessId0 ()I
native Misc getPidFromHandle0 (J)I -1
native Win32CommunicationBackend getInvalidHandle0 ()J
open-file r {held} -> held
show held
native Win32Handle list0 ()[Ljava/lang/Object;
exit 7
"""


@WIDTHS
def test_startup_with_a_vm_of_its_own_width(ws, runtimes, width):
    """Quiet run: the VM of the launcher's width loads, the natives are
    registered from the export table (decorated names on 32-bit, plain JNI
    names on x86-64) and take a long and return handles and ints; the
    system's handle table (wider entries on x86-64) lists a file main holds
    open; main's exit code is the run's."""
    runtime = vm_home(runtimes, "jre", width)
    held = ws.root / "held.txt"
    held.write_text("x")
    exe = pack(ws, width, {**INSTALLER, "vmSearchSequence": "EMY_JRE;"},
               [script_file(SCRIPT.format(held=win_path(held)))])
    trace = ws.root / "vmtrace.jsonl"
    run = ws.run(exe, "-q", env={"MY_JRE": runtime.win_home, "FVN_TESTVM_TRACE": win_path(trace)})
    events = read_trace(trace)
    lines = run.log_lines()
    assert "Loading of JVM-DLL successful" in lines, run.log
    assert "registering helper dll failed" not in lines
    assert [e["text"] for e in events if e["event"] == "out"][0] == "main runs"
    natives = [e for e in events if e["event"] == "native"]
    assert {e["binding"] for e in natives} == {"RegisterNatives"}
    windows, pid, pid_of_self, invalid, (handles, names) = [e["result"] for e in natives]
    assert windows.lower() == "c:\\windows"
    held_handle = [e["value"] for e in events if e["event"] == "value" and e["name"] == "held"][0]
    assert dict(zip(handles, names))[held_handle].lower().endswith("\\held.txt")
    assert pid_of_self == pid > 0  # the pseudo handle -1 as a long: this process
    assert invalid == -1  # INVALID_HANDLE_VALUE sign-extended on both widths
    assert run.code == 7


SPLASH_DIR = {width: directory.parent / "splashscreen" / "full" for width, directory in TESTVM_DIR.items()}


@WIDTHS
def test_splash_through_the_runtimes_library_of_its_width(ws, runtimes, width):
    """The splash image of the resources goes to the runtime's
    splashscreen.dll, which is of the launcher's width like the VM."""
    runtime = vm_home(runtimes, "jre", width)
    shutil.copyfile(SPLASH_DIR[width] / "splashscreen.dll", runtime.home / "bin" / "splashscreen.dll")
    image = ws.root / "splash.png"
    Image.new("RGB", (200, 100), (20, 40, 160)).save(image)
    manifest = {"width": width, "config": {**INSTALLER, "vmSearchSequence": "EMY_JRE;"},
                "files": [script_file("sleep 300\nprint main ran\n")], "resources": {"splash": {"100": str(image)}}}
    exe = ws.pack(manifest, launcher=LAUNCHERS[width])
    trace = ws.root / "vmtrace.jsonl"
    run = ws.run(exe, "-q", env={"MY_JRE": runtime.win_home, "FVN_TESTVM_TRACE": win_path(trace), "J2D_UISCALE": "1"})
    assert [e["text"] for e in read_trace(trace) if e["event"] == "out"] == ["main ran"]
    recorded = (runtime.home / "bin" / "splash-record.txt").read_text().splitlines()
    assert recorded[:2] == ["init", f"load {image.stat().st_size} 200x100 result 1"]
    assert run.code == 0


@WIDTHS
def test_shipped_runtime_of_its_width(ws, width):
    """jre.tar.gz with the test VM of the launcher's width: untarred into
    the extraction directory, loaded, main runs."""
    home = make_runtime(ws.root / "shipped", jvm=TESTVM_DIR[width] / "jvm.dll", javaw=False).home
    shutil.copyfile(JAVA_STUBS[width], home / "bin" / "java.exe")
    shutil.copyfile(TESTVM_DIR[width] / "jli.dll", home / "bin" / "jli.dll")
    exe = ws.pack({"width": width, "config": {**INSTALLER, "vmSearchSequence": ""},
                   "files": [script_file("print main ran\n")], "runtime": {"directory": str(home)}},
                  launcher=LAUNCHERS[width])
    trace = ws.root / "vmtrace.jsonl"
    run = ws.run(exe, "-q", env={"FVN_TESTVM_TRACE": win_path(trace)})
    lines = run.log_lines()
    assert "Loading of JVM-DLL successful" in lines
    assert any(l.lower().startswith("trying to load jvm-dll from ") and "\\jre\\bin\\java.exe" in l.lower()
               for l in lines), run.log
    assert [e["text"] for e in read_trace(trace) if e["event"] == "out"] == ["main ran"]
    assert run.code == 0


@WIDTHS
def test_search_skips_a_runtime_of_the_other_width(ws, runtimes, width):
    """Both widths installed, the other one first in the sequence: its
    library fails with the bad-format error, PATH is restored and the search
    loads the launcher's own."""
    other = runtimes("other", jvm=STUB_JVM[OTHER[width]])
    own = runtimes("own", jvm=STUB_JVM[width])
    exe = pack(ws, width, {"vmSearchSequence": f"A{other.win_home};A{own.win_home};"})
    record = ws.root / "vm-record.txt"
    run = ws.run(exe, "-q", env={"FVN_TESTJVM_RECORD": win_path(record)})
    lines = [line.lower() for line in run.log_lines()]  # the search lower-cases directories
    other_dll = (other.win_home + "\\bin\\client\\jvm.dll").lower()
    assert lines[lines.index(f"trying {other_dll} (exists 1)") + 1] == "failed with error code 193"
    loaded = [value.lower() for name, value in vm_record(record) if name == "loaded"]
    assert loaded == [(own.win_home + "\\bin\\client\\jvm.dll").lower()]
    assert "loading of jvm-dll successful" in lines
    path = [value for name, value in vm_record(record) if name == "PATH"][0]
    assert (other.win_home + "\\bin").lower() not in path.lower()


def test_registry_search_reads_the_64_bit_view(ws, runtimes):
    """A runtime registered in the 64-bit view only: the 64-bit launcher
    finds it there, the 32-bit one (whose view is the 32-bit one) does not."""
    runtime = runtimes("jre", "11.0.2", jvm=STUB_JVM[64])
    key = javasoft("JRE", "11.0.2", runtime.home)
    run_reg([f'add "{key[0]}" /v JavaHome /d "{runtime.win_home}" /f'], ws.root / "reg64", view=64)
    try:
        found = {}
        for width in (32, 64):
            exe = pack(ws, width, {"vmSearchSequence": "Y;", "165": "0"})
            lines = [line.lower() for line in ws.run(exe, "-q").log_lines()]
            found[width] = f"found sun {runtime.win_java} 11.0.2".lower() in lines
        assert found == {32: False, 64: True}
    finally:
        run_reg([f'delete "{key[0]}" /f'], ws.root / "reg64", check=False, view=64)


def locate_presses(chosen):
    return ["--press-in-order", "--press", "Locate", "--press", f"{CHOOSER}=Open", "--press", "Setup error=OK",
            "--press", f"{TITLE}=Cancel", "--text", f"{CHOOSER}=#1148={chosen}"]


@WIDTHS
@pytest.mark.parametrize("choice", ["other width", "too old"])
def test_messages_name_the_launchers_width(ws, runtimes, width, choice):
    """Located by hand: a runtime of the other width does not load and gets
    the launcher's wording of the damaged-runtime message (1019 on 32-bit,
    1020 on 64-bit) with its path; one that is too old gets 1016 with the
    width; the dialog's explanation names the width."""
    if choice == "other width":
        runtime = runtimes("chosen", jvm=STUB_JVM[OTHER[width]])
        expected = MESSAGES["1020" if width == 64 else "1019"].replace("{0}", runtime.win_java)
    else:
        runtime = runtimes("chosen", "1.6.0_45", jvm=STUB_JVM[width])
        expected = MESSAGES["1016"].replace("{0}", str(width))
    exe = pack(ws, width, {**INSTALLER, "vmSearchSequence": "", "minJavaVersion": "1.8"}, messages=MESSAGES)
    run = ws.run(exe, driver_options=locate_presses(runtime.win_java))
    boxes = [text.split("\n\nLog: ")[0] for _, text in run.message_boxes()]
    assert boxes == [expected]
    dialog = next(w for w in run.windows() if any(c.get("id") == 1005 for c in w["controls"]))
    assert run.control_text(dialog, 1003) == MESSAGES["20006"].replace("%S", str(width)) + " (at least 1.8)"
    assert run.code == 1


TASK_DIALOG = "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"


@WIDTHS
def test_task_dialog_over_a_window_handed_as_a_long(ws, runtimes, width):
    """The system's task dialog from the structure of the launcher's width
    (packed, 96 or 160 bytes), owned by a window whose handle went to Java as
    a long and came back; the pressed button's number comes back."""
    runtime = vm_home(runtimes, "jre", width)
    script = "\n".join(["window FvnOwner -> owner",
                        native("VistaTaskDialog", "show0", TASK_DIALOG, Var("owner"), "FvnOwned", "Continue?",
                               "Files will be copied.", 0, 0, 0, None, "Yes,No", 0),
                        "exit 0"]) + "\n"
    exe = pack(ws, width, {**INSTALLER, "vmSearchSequence": "EMY_JRE;"}, [script_file(script)])
    trace = ws.root / "vmtrace.jsonl"
    run = ws.run(exe, "-q", env={"MY_JRE": runtime.win_home, "FVN_TESTVM_TRACE": win_path(trace)},
                 press=["FvnOwned=No"])
    events = read_trace(trace)
    assert [e["result"] for e in events if e["event"] == "native"] == [2]
    # A modal dialog disables its owner: the handle reached the system intact.
    assert any(e["event"] == "window" and e["caption"] == "FvnOwner" and not e["enabled"] for e in run.events)
    assert any(w["caption"] == "FvnOwned" for w in run.windows()) and run.code == 0
