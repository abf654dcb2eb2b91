"""The locate-or-download dialog (104): its texts and version bounds, the
Download button hidden without an address, Cancel, and Locate with a chosen
java.exe that loads (and is recorded in the launcher's registry view), is too
old (message 1016 with the launcher's width) or is of the other width (the
launcher's wording of the damaged-runtime message); then the dialog stays."""
import struct
import subprocess

import pefile
import pytest

from conftest import LAUNCHER, WIDTH, host_path, reg_query, win_path, wine
from download_server import MAIN_RAN, MESSAGES, installer
from pe_resources import read_sz_or_ord, resource
from runtimes import JVM_OTHER_WIDTH, MACHINE, delete_keys, located, runtimes  # noqa: F401 (fixture)
from testvm import vm_runtime
from widths import OTHER

TITLE = "Example Setup"  # message 20013: the progress dialog's title too
CHOOSER = MESSAGES["20004"]
ADDRESS = "http://127.0.0.1:9/jre.tar.gz"  # never fetched here


BUTTON, STATIC = 0x80, 0x82


def dialog_items(data, pos, count):
    """(id, class, style, x, y, cx, cy) of each item of an extended dialog template."""
    items = []
    for _ in range(count):
        pos = (pos + 3) & ~3
        _, _, style, x, y, cx, cy, item_id = struct.unpack_from("<IIIhhhhI", data, pos)
        window_class, pos = read_sz_or_ord(data, pos + 24)
        _, pos = read_sz_or_ord(data, pos)
        extra = struct.unpack_from("<H", data, pos)[0]
        pos += 2 + extra
        # A class by name ("Static") makes the same control as its ordinal.
        window_class = {"button": BUTTON, "static": STATIC}.get(str(window_class).lower(), window_class)
        items.append((item_id if item_id != 0xFFFFFFFF else -1, window_class, style, x, y, cx, cy))
    return items


WS_VISIBLE, WS_POPUP, WS_CAPTION, WS_SYSMENU = 0x10000000, 0x80000000, 0x00C00000, 0x00080000
DS_MODALFRAME, DS_SETFONT, DS_SETFOREGROUND = 0x80, 0x40, 0x200


def test_dialog_template():
    pe = pefile.PE(str(LAUNCHER))
    data = resource(pe, pefile.RESOURCE_TYPE["RT_DIALOG"], 104)
    version, signature, _, ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    assert (version, signature) == (1, 0xFFFF)  # extended template
    flags = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_SETFOREGROUND
    assert style & flags == flags and (cx, cy) == (233, 79)
    menu, pos = read_sz_or_ord(data, 26)
    window_class, pos = read_sz_or_ord(data, pos)
    title, pos = read_sz_or_ord(data, pos)
    point_size = struct.unpack_from("<H", data, pos)[0]
    font, pos = read_sz_or_ord(data, pos + 6)
    assert (menu, window_class, title, point_size, font) == ("", "", "", 8, "MS Shell Dlg")  # no menu, class or caption
    items = {item[0]: item for item in dialog_items(data, pos, count)}
    assert sorted(items) == [-1, 2, 1003, 1004, 1005]
    assert items[1004][1:2] == (BUTTON,) and items[1004][2] & 0xF == 1  # the default push button
    assert items[1005][2] & 0xF == 0 and items[2][2] & 0xF == 0
    assert [items[i][3:] for i in (1004, 1005, 2, 1003, -1)] == \
        [(61, 59, 50, 14), (117, 59, 50, 14), (173, 59, 50, 14), (46, 6, 176, 45), (13, 10, 32, 32)]
    assert items[1003][1] == STATIC and items[1003][2] & 0xF == 0  # left-aligned text
    assert items[-1][1] == STATIC and items[-1][2] & 0xF == 3  # the icon
    assert all(item[2] & WS_VISIBLE for item in items.values())


def sequence(*presses, chosen=None):
    """windriver options: presses in this order, the chosen file typed into the file dialog."""
    options = ["--press-in-order"]
    for press in presses:
        options += ["--press", press]
    if chosen:
        options += ["--text", f"{CHOOSER}=#1148={chosen}"]
    return options


def record_keys(runtime):
    """The located records of a runtime's java.exe, machine-wide and per user, as reg.exe names them in a view."""
    return [located(runtime.win_java, MACHINE)[0], located(runtime.win_java)[0]]


def machine_record(runtime, view=WIDTH):
    """Whether the machine-wide record is there in a registry view (32 or 64)."""
    return wine("reg", "query", record_keys(runtime)[0], f"/reg:{view}").returncode == 0


def locate_dialogs(run):
    return [w for w in run.windows() if any(c.get("id") == 1005 for c in w["controls"])]


def extraction_dir(run):
    return next(l for l in run.log_lines() if l.startswith("Temp dir3: "))[len("Temp dir3: "):]


WITH_DOWNLOAD = MESSAGES["20005"].replace("%S", str(WIDTH))
WITHOUT_DOWNLOAD = MESSAGES["20006"].replace("%S", str(WIDTH))
TEXTS = {
    "both bounds": (ADDRESS, {"minJavaVersion": "1.8", "maxJavaVersion": "11"},
                    WITH_DOWNLOAD + " (at least 1.8, at most 11)", True),
    "maximum only, no address": ("", {"maxJavaVersion": "11"}, WITHOUT_DOWNLOAD + " (at most 11)", False),
    "no bounds": (ADDRESS, {}, WITH_DOWNLOAD, True),
}


@pytest.mark.parametrize("case", TEXTS)
def test_dialog_texts_and_cancel(ws, artifacts, case):
    address, bounds, explanation, download = TEXTS[case]
    exe = installer(ws, address, config=bounds)
    # Locate, give up in the file dialog (the dialog stays), then Cancel.
    pending = ws.start(exe, driver_options=sequence("Locate", f"{CHOOSER}=Cancel", f"{TITLE}=Cancel"))
    pending.wait_for(lambda e: e["event"] == "window" and any(c.get("id") == 1005 for c in e["controls"]))
    if case == "both bounds":
        subprocess.run(["/usr/bin/import", "-window", "root", str(artifacts / "dialog104.png")], check=False)
    run = pending.wait()
    dialog = locate_dialogs(run)[0]
    controls = {c["id"]: c for c in dialog["controls"]}
    assert dialog["caption"] == TITLE
    assert controls[1003]["text"] == explanation
    assert (controls[1005]["text"], controls[2]["text"]) == ("Locate", "Cancel")
    assert controls[1004]["text"] == "Download" and controls[1004]["visible"] == download
    # The file dialog came and went while the dialog stayed.
    assert any(w["caption"] == CHOOSER for w in run.windows())
    assert run.code == 1
    assert not host_path(extraction_dir(run)).exists()
    pid = run.events[0]["pid"]
    assert reg_query("HKCU\\SOFTWARE\\tarnwick\\mokru", f"InstallStarted_{pid}") is None


def test_located_runtime_is_loaded_and_recorded(ws, runtimes):
    runtime = vm_runtime(runtimes, "chosen")
    exe = installer(ws, ADDRESS)
    trace = ws.root / "vmtrace.jsonl"
    keys = record_keys(runtime)
    try:
        run = ws.run(exe, env={"FVN_TESTVM_TRACE": win_path(trace)},
                     driver_options=sequence("Locate", f"{CHOOSER}=Open", chosen=runtime.win_java))
        lines = run.log_lines()
        assert f"LoadDLL (1, {runtime.win_java}, 1)" in lines
        assert "Loading of JVM-DLL successful" in lines
        assert MAIN_RAN in run.stdout
        # Machine-wide, where the prefix lets us write, in the launcher's own view only.
        assert machine_record(runtime) and not machine_record(runtime, OTHER[WIDTH])
        assert run.code == 0
    finally:
        delete_keys(keys, ws.root / "reg")


# The damaged-runtime message has a wording per width; these tell them apart.
DAMAGED = {"1019": "32-bit wording: the runtime at {0} is damaged.",
           "1020": "64-bit wording: the runtime at {0} is damaged."}
UNUSABLE = {
    "too old": ({"version": "1.6.0_45"}, "ERROR: Provided JVM unusable",
                lambda java: MESSAGES["1016"].replace("{0}", str(WIDTH))),
    "other width": ({"jvm": JVM_OTHER_WIDTH}, "ERROR: Could not get DLL-Handle.",
                    lambda java: DAMAGED["1020" if WIDTH == 64 else "1019"].replace("{0}", java)),
}


@pytest.mark.parametrize("case", UNUSABLE)
def test_unusable_runtime_shows_its_message_and_the_dialog_stays(ws, runtimes, case):
    layout, error, message = UNUSABLE[case]
    runtime = runtimes("chosen", **layout)
    exe = installer(ws, ADDRESS, config={"minJavaVersion": "1.8"}, messages=DAMAGED)
    keys = record_keys(runtime)
    try:
        run = ws.run(exe, driver_options=sequence("Locate", f"{CHOOSER}=Open", "Setup error=OK", "Locate",
                                                  f"{CHOOSER}=Cancel", f"{TITLE}=Cancel", chosen=runtime.win_java))
        lines = run.log_lines()
        assert error in lines
        assert [text.split("\n\nLog: ")[0] for _, text in run.message_boxes()] == [message(runtime.win_java)]
        # After the box the same dialog took the second Locate and the Cancel.
        presses = [(e["hwnd"], e["button"]) for e in run.events if e["event"] == "pressed"]
        dialog = locate_dialogs(run)[0]["hwnd"]
        assert [button for hwnd, button in presses if hwnd == dialog] == ["Locate", "Locate", "Cancel"]
        assert not machine_record(runtime) and reg_query(keys[1]) is None
        assert run.code == 1
    finally:
        delete_keys(keys, ws.root / "reg")
