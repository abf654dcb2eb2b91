"""ShellLink natives, called from the test VM's script: shortcuts with every
field, with the nullable fields null and run as administrator, read back by
lnkinfo (liblnk-utils); shell notices and COM start and end."""
import re
import struct
import subprocess

import pytest

from conftest import WIDTH, win_path
from natives import native, run_natives
from runtimes import runtimes  # noqa: F401  (fixture)
from testvm import launcher_exports

CREATE_WIDE = ("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZLjava/lang/"
               "String;I)Z")
SLDF_RUNAS_USER = 0x2000
SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNORMAL = 3, 7, 1


def create_wide(shortcut, target, directory, icon, arguments, run_as, description, show):
    return native("ShellLink", "createWide0", CREATE_WIDE, shortcut, target, directory, icon, arguments, run_as,
                  description, show)


def lnkinfo(path):
    """The fields lnkinfo reports ("Local path", "Description", ...) and its "Contains ..." lines."""
    out = subprocess.run(["lnkinfo", str(path)], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    fields = dict(re.findall(r"^\t(\w[^:\t]*?)\t*: ?(.*)$", out, re.M))
    contains = re.findall(r"^\tContains (.*)$", out, re.M)
    return fields, contains


def header(path):
    """Link flags and show command from the shortcut's fixed header (lnkinfo 20181227 prints the file size
    in place of the show command and does not list the flags)."""
    data = path.read_bytes()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C
    return struct.unpack_from("<I", data, 0x14)[0], struct.unpack_from("<I", data, 0x3C)[0]


def test_shortcuts_read_back_by_lnkinfo(ws, runtimes):
    target, icon = "C:\\windows\\notepad.exe", "C:\\windows\\regedit.exe"
    full, bare, admin, early = (ws.root / f"{n}.lnk" for n in ("full", "bare", "admin", "early"))
    fields = (target, win_path(ws.root), icon, "--mode install --quiet")
    lines = [
        create_wide(win_path(early), *fields, False, "before COM", SW_SHOWNORMAL),  # COM not started on this thread
        native("ShellLink", "initialize0", "()Z"),
        native("ShellLink", "initialize0", "()Z"),
        create_wide(win_path(full), *fields, False, "Example shortcut \u00fc", SW_SHOWMINNOACTIVE),
        create_wide(win_path(bare), target, win_path(ws.root), None, None, False, None, SW_SHOWNORMAL),
        create_wide(win_path(admin), *fields, True, "Example shortcut \u00fc", SW_SHOWMINNOACTIVE),
        native("ShellLink", "uninitialize", "()Z"),
        native("ShellLink", "uninitialize", "()Z"),
    ]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [False, True, True, True, True, True, True, True]
    assert not early.exists()

    info, contains = lnkinfo(full)
    assert info["Local path"] == target
    assert info["Working directory"] == win_path(ws.root)
    assert info["Icon location"] == icon and info["Icon index"] == "0"
    assert info["Command line arguments"] == "--mode install --quiet"
    assert info["Description"] == "Example shortcut \u00fc"
    full_flags, full_show = header(full)
    assert full_show == SW_SHOWMINNOACTIVE and not full_flags & SLDF_RUNAS_USER

    info, contains = lnkinfo(bare)
    assert info["Local path"] == target and info["Working directory"] == win_path(ws.root)
    assert not {"a description string", "a command line arguments string", "an icon location string"} & set(contains)
    assert header(bare)[1] == SW_SHOWNORMAL

    assert lnkinfo(admin) == lnkinfo(full)
    admin_flags, admin_show = header(admin)
    assert admin_show == SW_SHOWMINNOACTIVE
    # Wine's link object keeps the run-as flag only in memory and does not save it: of the flag, only the call
    # path is tested here; the other flags must be the same as without it
    assert admin_flags & ~SLDF_RUNAS_USER == full_flags


def test_change_notify(ws, runtimes):
    created = ws.root / "created.txt"
    created.write_text("x")
    lines = [native("ShellLink", "changeNotify0", "([B[B)Z", "utf16z:" + win_path(created), "utf16z:" + win_path(ws.root)),
             native("ShellLink", "changeNotify0", "([B[B)Z", None, None)]
    _, results = run_natives(ws, runtimes, lines)
    assert results == [True, True]


CREATE_ANSI = "(Ljava/lang/String;[B[B[B[BZ[B)Z"
CREATE_ANSI_JNI = "Java_com_ferrovane_runtime_installer_platform_win32_ShellLink_create0"
# Its export: stdcall-decorated with its 36 argument bytes on 32-bit, the plain JNI name on x86-64.
CREATE_ANSI_EXPORT = {32: f"_{CREATE_ANSI_JNI}@36", 64: CREATE_ANSI_JNI}


def test_ansi_variant_bound_from_the_exports(ws, runtimes):
    assert CREATE_ANSI_EXPORT[WIDTH] in launcher_exports()
    target, icon = "C:\\windows\\notepad.exe", "C:\\windows\\regedit.exe"
    full, bare = ws.root / "ansi full.lnk", ws.root / "ansi bare.lnk"
    unterminated = "hex:" + target.encode("ascii").hex()  # no zero at the end: read to the array's end, not beyond
    lines = [native("ShellLink", "initialize0", "()Z"),
             native("ShellLink", "create0", CREATE_ANSI, win_path(full), "ansiz:" + target, "ansiz:" + win_path(ws.root),
                    "ansiz:" + icon, "ansiz:--mode install", False, "ansiz:Example caf\u00e9"),
             native("ShellLink", "create0", CREATE_ANSI, win_path(bare), unterminated, "ansiz:" + win_path(ws.root),
                    None, None, False, None),
             native("ShellLink", "uninitialize", "()Z")]
    vm, results = run_natives(ws, runtimes, lines, unregistered=True)
    assert results == [True, True, True, True]
    assert [c["binding"] for c in vm.natives if c["method"] == "create0"] == ["exports"] * 2  # never registered
    assert {(e["export"], e["found"]) for e in vm.events("bindExports")} == {(CREATE_ANSI_EXPORT[WIDTH], True)}
    info, _ = lnkinfo(full)
    assert (info["Local path"], info["Working directory"], info["Icon location"], info["Command line arguments"],
            info["Description"]) == (target, win_path(ws.root), icon, "--mode install", "Example caf\u00e9")
    info, contains = lnkinfo(bare)
    assert info["Local path"] == target
    assert not {"a description string", "a command line arguments string", "an icon location string"} & set(contains)


# Null where the shell needs a text: false and no shortcut, where the null
# link path reported success and a null working directory crashed in shell32.
# (the variant, which of link path, target and working directory is null)
@pytest.mark.parametrize("variant, missing", [(v, m) for v in ("createWide0", "create0") for m in range(3)],
                         ids=[f"{v}-{m}" for v in ("createWide0", "create0") for m in ("link", "target", "directory")])
def test_required_texts_that_are_null(ws, runtimes, variant, missing):
    texts = [win_path(ws.root / "null.lnk"), "C:\\windows\\notepad.exe", win_path(ws.root)]
    texts[missing] = None
    if variant == "createWide0":
        line = create_wide(*texts, None, None, False, None, SW_SHOWNORMAL)
    else:
        link, target, directory = texts
        line = native("ShellLink", "create0", CREATE_ANSI, link, *(t and "ansiz:" + t for t in (target, directory)),
                      None, None, False, None)
    _, results = run_natives(ws, runtimes, [native("ShellLink", "initialize0", "()Z"), line],
                             unregistered=variant == "create0")
    assert results == [True, False]
    assert not list(ws.root.glob("*.lnk"))
