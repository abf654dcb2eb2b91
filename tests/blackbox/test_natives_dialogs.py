"""Natives of VistaFileChooser, VistaTaskDialog and ObjectPicker under Wine,
driven from outside by windriver: files chosen in the open and the save
dialog, check boxes written back, cancel; the task dialog's custom buttons,
close button and verification box; the object picker's owner window.
Wine's object picker is a stub that shows nothing: the picker's tests put a
stand-in of ours (tests/support/fakepicker) in its place for the time of a
test, which records how it was set up and answers with a fixed selection.
Screenshots of the dialogs go to the artifacts directory."""
import json
import subprocess
import time

import pytest

from conftest import SUPPORT, WIDTH, win_path, wine
from platform_natives import Var, native, printed, run_natives, start_natives
from testvm import runtimes  # noqa: F401
from widths import REG_VIEW

FILE_DIALOG = ("(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;"
               "[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;")
TASK_DIALOG = "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"
PICKER = "(ZZZZZ)[Lcom/ferrovane/runtime/installer/platform/win32/ObjectPicker$Result;"
FOS_ALLOWMULTISELECT = 0x200
TDF_ALLOW_DIALOG_CANCELLATION = 0x8
IDI_INFORMATION, IDI_WARNING = 32516, 32515
FILE_NAME_FIELD = "1152"
GROUP_LABEL = "Options:"


FILE_TYPES_FIELD = 1136


def file_dialog(title, folder, *, save=False, labels=None, states=None, extension=None, options=0, filter_index=0):
    """The script lines; the check-box states are kept as "states" and shown after the dialog."""
    return [native("VistaFileChooser", "initialize0", "()V"),
            f"let states booleans:{states}" if states else "let states null",
            native("VistaFileChooser", "displayDialog0", FILE_DIALOG, 0, title, "Take", win_path(folder), None,
                   options, 0, save, extension, "Text files,All files,Logs", "*.txt,*.*,*.log", filter_index, labels,
                   Var("states")),
            "show states"]


def controls(window, cls):
    return {c["text"] if cls == "Button" else c["id"]: c for c in window["controls"] if c["class"] == cls}


def screenshot_when_shown(pending, caption, path):
    pending.wait_for(lambda e: e["event"] == "window" and e["caption"] == caption)
    time.sleep(0.5)  # let it paint
    subprocess.run(["/usr/bin/import", "-window", "root", str(path)], check=False)


def dialog_window(vm, caption):
    return next(w for w in vm.run.windows() if w["caption"] == caption)


@pytest.fixture
def folder(ws):
    for name in ("a.txt", "b.txt", "c.txt"):
        (ws.root / name).write_text(name)
    return ws.root


def test_open_dialog_returns_several_files_in_order(ws, runtimes, folder, artifacts):
    lines = file_dialog("FvnOpen", folder, labels="One,Two", states="false,true", options=FOS_ALLOWMULTISELECT)
    pending, finish = start_natives(ws, runtimes, lines, press_delay=1500, press=[
        ("FvnOpen=Take", "--tick", "One")], driver_options=["--text", f'FvnOpen=#{FILE_NAME_FIELD}="c.txt" "a.txt"'])
    screenshot_when_shown(pending, "FvnOpen", artifacts / "file-dialog-open.png")
    vm = finish()
    assert vm.results == [None, [win_path(folder / "c.txt"), win_path(folder / "a.txt")]]
    # The box ticked in the dialog comes back checked, the other keeps its state.
    assert vm.value("states") == [True, True]
    shown = next(e for e in vm.run.events if e["event"] == "window" and e["caption"] == "FvnOpen")
    boxes = controls(shown, "Button")
    assert GROUP_LABEL in [c["text"] for c in shown["controls"]]
    # Before the tick the dialog showed the boxes as the caller's states said.
    assert (boxes["One"]["checked"], boxes["Two"]["checked"]) == (0, 1)
    assert vm.violations == []


def test_save_dialog_returns_one_file(ws, runtimes, folder):
    lines = file_dialog("FvnSave", folder, save=True, labels="Keep", states="false", extension="txt")
    vm = run_natives(ws, runtimes, lines, press=[("FvnSave=Take", "--tick", "Keep")],
                     driver_options=["--text", f"FvnSave=#{FILE_NAME_FIELD}=report"])
    assert vm.results == [None, [win_path(folder / "report.txt")]]
    assert vm.value("states") == [True]
    # One check box stands alone, without the group around two or more.
    assert GROUP_LABEL not in [c["text"] for c in dialog_window(vm, "FvnSave")["controls"]]
    assert vm.violations == []


def test_cancelled_dialog_returns_null_and_leaves_the_boxes(ws, runtimes, folder):
    lines = file_dialog("FvnCancel", folder, labels="One,Two", states="false,true")
    vm = run_natives(ws, runtimes, lines, press=[("FvnCancel=Cancel", "--tick", "One", "--tick", "Two")])
    assert vm.results == [None, None]
    assert vm.value("states") == [False, True]
    assert vm.violations == []


@pytest.mark.parametrize("index, selected", [(-1, 0), (0, 0), (2, 2)])
def test_filter_index(ws, runtimes, folder, index, selected):
    vm = run_natives(ws, runtimes, file_dialog("FvnFilter", folder, filter_index=index), press=["FvnFilter=Cancel"])
    assert vm.results == [None, None]
    assert controls(dialog_window(vm, "FvnFilter"), "ComboBox")[FILE_TYPES_FIELD]["selected"] == selected


def task_dialog(title, buttons, *, verification=None, flags=0, default=0, owner=0):
    return native("VistaTaskDialog", "show0", TASK_DIALOG, owner, title, "Continue the installation?",
                  "Files will be copied.", flags, IDI_INFORMATION, 0, verification, buttons, default)


def test_task_dialog_answers(ws, runtimes, artifacts):
    # (title, press rule with its steps, expected answer)
    cases = [
        ("FvnTaskSecond", ("FvnTaskSecond=No",), 2),
        ("FvnTaskFirst", ("FvnTaskFirst=Yes",), 1),
        ("FvnTaskVerified", ("FvnTaskVerified=Yes", "--tick", "Do not ask again"), -1),
        ("FvnTaskClosed", ("FvnTaskClosed=!close",), 1000),
        ("FvnTaskClosedVerified", ("FvnTaskClosedVerified=!close", "--tick", "Do not ask again"), -1000),
    ]
    lines = [native("VistaTaskDialog", "init0", "()V")]
    lines += [task_dialog(title, "Yes,No,Later", verification=None if "Verified" not in title else "Do not ask again",
                          flags=TDF_ALLOW_DIALOG_CANCELLATION, default=1) for title, _, _ in cases]
    pending, finish = start_natives(ws, runtimes, lines, press_delay=1000, press=[rule for _, rule, _ in cases])
    screenshot_when_shown(pending, "FvnTaskSecond", artifacts / "task-dialog.png")
    vm = finish()
    assert vm.results == [None] + [answer for _, _, answer in cases]
    window = dialog_window(vm, "FvnTaskVerified")
    buttons = {c["text"]: c["id"] for c in window["controls"] if c["class"] == "Button"}
    assert buttons == {"Do not ask again": 0, "Yes": 101, "No": 102, "Later": 103}
    assert vm.violations == []


def center(window):
    left, top, right, bottom = window["rect"]
    return (left + right) // 2, (top + bottom) // 2


def test_task_dialog_over_its_owner(ws, runtimes):
    # The script's window is away from the middle of the 1024x768 screen.
    lines = ["window FvnOwner -> owner", task_dialog("FvnOwned", "OK", owner=Var("owner")), "exit 0"]
    vm = run_natives(ws, runtimes, lines, press=["FvnOwned=OK"])
    assert vm.results == [1]
    owner, owned = dialog_window(vm, "FvnOwner"), dialog_window(vm, "FvnOwned")
    assert center(owner) != (512, 384)
    assert all(abs(a - b) <= 2 for a, b in zip(center(owned), center(owner))), (owned["rect"], owner["rect"])
    assert vm.violations == []


def test_object_picker_needs_a_window(ws, runtimes):
    picker = native("ObjectPicker", "show0", PICKER, True, True, True, False, True)
    vm = run_natives(ws, runtimes, [picker, "window FvnOwner", picker, "exit 0"])
    # Without a window of its own the picker has no owner; with one, Wine's
    # picker (a stub that shows nothing) gives no selection.
    assert vm.results == [None, None]
    assert printed(vm) == ["could not find window"]
    assert vm.violations == []


PICKER_SERVER = r"HKLM\Software\Classes\CLSID\{17D6CCD8-3B7B-11D2-B9E0-00C04FD8DBF7}\InprocServer32"
FAKE_PICKER = SUPPORT / "fakepicker" / "fakepicker.dll"
RESULT_CLASS = "com.ferrovane.runtime.installer.platform.win32.ObjectPicker$Result"
SELECTION = [
    {"name": "Administrators", "adsPath": "WinNT://VM/Administrators", "objectClass": "group",
     "userPrincipalName": None, "sid": "S-1-5-32-544"},
    {"name": "fvnuser", "adsPath": "WinNT://VM/fvnuser", "objectClass": "user",
     "userPrincipalName": "fvnuser@example.test", "sid": "S-1-5-21-0-0-0-1077"},
]


@pytest.fixture
def fake_picker():
    """The stand-in (of the launcher's width) registered as the picker's in-process server in the
    launcher's registry view; Wine's put back after."""
    view = REG_VIEW[WIDTH]
    before = wine("reg", "query", PICKER_SERVER, "/ve", view).stdout.decode()
    wine_server = before.split("REG_SZ")[-1].strip()
    assert wine_server.lower().endswith("objsel.dll"), before
    wine("reg", "add", PICKER_SERVER, "/ve", "/d", win_path(FAKE_PICKER), "/f", view, check=True)
    yield
    wine("reg", "add", PICKER_SERVER, "/ve", "/d", wine_server, "/f", view, check=True)


# Sizes of DSOP_INIT_INFO and DSOP_SCOPE_INIT_INFO, which hold pointers.
PICKER_SIZES = {32: (28, 40), 64: (48, 56)}


# multiple, groups, users, well-known principals, this computer only ->
# scope types, up-level filter (both modes), down-level filter, options
@pytest.mark.parametrize("switches, scope_types, uplevel, downlevel, options", [
    ((True, True, True, False, True), 0x1, 0x3F4 | 0x2, 0x80000006 | 0x80000001, 1),
    ((False, False, True, True, False), 0x36F, 0x2 | 0x8, 0x80000001 | 0x800C4000, 0),
    ((False, True, False, True, False), 0x36F, 0x3F4 | 0x8, 0x80000006 | 0x80020000, 0),
], ids=["groups-users-this-computer", "users-well-known", "groups-well-known"])
def test_object_picker_selection(ws, runtimes, fake_picker, switches, scope_types, uplevel, downlevel, options):
    log = ws.root / "picker.jsonl"
    vm = run_natives(ws, runtimes, ["window FvnOwner", native("ObjectPicker", "show0", PICKER, *switches), "exit 0"],
                     env={"FVN_FAKEPICKER_LOG": win_path(log), "FVN_FAKEPICKER_ANSWER": "select"})
    assert vm.results == [[{"class": RESULT_CLASS, "fields": fields} for fields in SELECTION]]
    setup = json.loads(log.read_text())
    info_size, scope_size = PICKER_SIZES[WIDTH]
    assert setup == {"size": info_size, "target": None, "options": options, "owner": True, "attributes": ["objectSID"],
                     "scopes": [{"size": scope_size, "type": scope_types, "scope": 0xC0, "upBoth": uplevel,
                                 "down": downlevel}]}
    assert vm.violations == []


@pytest.mark.parametrize("answer", ["cancel", "fail"])
def test_object_picker_without_a_selection(ws, runtimes, fake_picker, answer):
    log = ws.root / "picker.jsonl"
    vm = run_natives(ws, runtimes, ["window FvnOwner", native("ObjectPicker", "show0", PICKER, *[True] * 5), "exit 0"],
                     env={"FVN_FAKEPICKER_LOG": win_path(log), "FVN_FAKEPICKER_ANSWER": answer})
    assert vm.results == [None]
    assert log.exists()  # the stand-in was asked (Wine's picker gives no selection either)
    assert vm.violations == []


# The picker has a selection but the runtime lacks the class that carries it:
# null, and no exception of the native's own making left pending.
@pytest.mark.parametrize("hidden", ["", ".<init>"], ids=["class", "constructor"])
def test_object_picker_without_its_result_class(ws, runtimes, fake_picker, hidden):
    vm = run_natives(ws, runtimes, ["window FvnOwner", native("ObjectPicker", "show0", PICKER, *[True] * 5), "exit 0"],
                     env={"FVN_FAKEPICKER_LOG": win_path(ws.root / "picker.jsonl"), "FVN_FAKEPICKER_ANSWER": "select"},
                     vm_options="-Dtestvm.hide=" + RESULT_CLASS.replace(".", "/") + hidden)
    assert vm.results == [None]
    assert vm.violations == []
