"""FolderInfo and FileVersion natives, called from the test VM's script:
special folders, the CurrentVersion registry value, Windows and system
directories, drive types, short and universal names, and the comparison of
file versions on programs built with version blocks of their own."""
import re
import shutil

import pefile
import pytest

from conftest import BUILD, DRIVE_C, LAUNCHER, WIDTH, host_path, wine, win_path
from natives import native, run_natives
from runtimes import runtimes  # noqa: F401  (fixture)
from widths import REG_VIEW

SPECIAL_FOLDER = "(IZ)Ljava/lang/String;"
STRING_TO_STRING = "(Ljava/lang/String;)Ljava/lang/String;"
COMPARE = "(Ljava/lang/String;Ljava/lang/String;)I"
VERSIONED = BUILD / "tests" / "support" / "versioned"


def cmd_output(command, folder):
    """What a batch file with the command prints under Wine's cmd (Windows answering, not the launcher)."""
    batch = folder / "ask.cmd"
    batch.write_text("@echo off\r\n" + command + "\r\n")
    return wine("cmd", "/c", win_path(batch), check=True).stdout.decode("utf-8", "replace").strip()


def test_version_and_network_libraries_are_not_imported():
    imported = {e.dll.decode().lower() for e in pefile.PE(str(LAUNCHER)).DIRECTORY_ENTRY_IMPORT}
    assert not imported & {"version.dll", "mpr.dll"}



@pytest.fixture(scope="module")
def places():
    """Where Windows says the user's and the machine's folders are, from the environment of a Windows process."""
    names = ["USERPROFILE", "APPDATA", "LOCALAPPDATA", "ProgramData", "PUBLIC", "windir"]
    folder = DRIVE_C / "fvntests" / "test_natives_folders"
    folder.mkdir(parents=True, exist_ok=True)
    lines = cmd_output("\r\n".join(f"echo {n}=%{n}%" for n in names), folder).splitlines()
    return dict(line.strip().split("=", 1) for line in lines)


def expected_folders(p):
    """(code, all users) -> path, for the codes the Java side uses and a few it does not."""
    user, appdata, start = p["USERPROFILE"], p["APPDATA"], "\\Microsoft\\Windows\\Start Menu"
    common_start = p["ProgramData"] + start
    table = {
        1: (user + "\\Desktop", p["PUBLIC"] + "\\Desktop"),
        2: (appdata + start, common_start),
        3: (appdata + start + "\\Programs", common_start + "\\Programs"),
        4: (appdata + start + "\\Programs\\StartUp", common_start + "\\Programs\\StartUp"),
        5: (appdata + "\\Microsoft\\Windows\\SendTo",) * 2,
        6: (p["windir"] + "\\Fonts",) * 2,
        7: (appdata, p["ProgramData"]),
        8: (user + "\\Documents", p["PUBLIC"] + "\\Documents"),
        9: (appdata + "\\Microsoft\\Windows\\Templates", p["ProgramData"] + "\\Microsoft\\Windows\\Templates"),
        # Wine keeps the common favourites in the user's profile
        10: (user + "\\Favorites",) * 2,
        11: (p["LOCALAPPDATA"],) * 2,
        # not listed: the desktop
        0: (user + "\\Desktop",) * 2, 12: (user + "\\Desktop",) * 2, -1: (user + "\\Desktop",) * 2,
        1000: (user + "\\Desktop",) * 2,
        # known folders: the all-users switch does not count
        1001: (user + "\\Downloads",) * 2,
        # Wine 8 does not know the user's program-file folders: null, as on a system without them
        1002: (None,) * 2, 1003: (None,) * 2,
        1004: (user,) * 2, 5000: (user,) * 2,
    }
    return {(code, all_users): paths[all_users] for code, paths in table.items() for all_users in (False, True)}


def test_special_folders(ws, runtimes, places):
    expected = expected_folders(places)
    templates = host_path(expected[(9, False)])
    # a missing folder is created (a prefix may have linked it to the host's home: leave that)
    if templates.is_dir() and not templates.is_symlink() and not any(templates.iterdir()):
        templates.rmdir()
    _, results = run_natives(ws, runtimes, [native("FolderInfo", "getSpecialFolder0", SPECIAL_FOLDER, code, all_users)
                                            for code, all_users in expected])
    assert dict(zip(expected, results)) == expected
    for (code, _), path in expected.items():
        if code <= 1000:
            assert host_path(path).is_dir(), path  # created when missing



CURRENT_VERSION = r"HKLM\Software\Microsoft\Windows\CurrentVersion"
X86, NATIVE = "C:\\Program Files (x86)", "C:\\Program Files"
# Program folders as the process's own view names them: those of its width.
PROGRAM_FOLDERS = {"ProgramFilesDir": {32: X86, 64: NATIVE},
                   "CommonFilesDir": {32: X86 + "\\Common Files", 64: NATIVE + "\\Common Files"},
                   "ProgramFilesDir (x86)": {32: X86, 64: X86}}


@pytest.fixture
def current_version_values(request):
    """Two values of this test's own under CurrentVersion, written by `wine reg` in the view the launcher sees."""
    stem = "FvnTestFolders" + re.sub(r"\W", "", request.node.name)
    values = {stem + "Text": ("REG_SZ", r"C:\Some Where"), stem + "Expand": ("REG_EXPAND_SZ", r"%SystemRoot%\x")}
    for name, (kind, data) in values.items():
        wine("reg", "add", CURRENT_VERSION, "/v", name, "/t", kind, "/d", data, "/f", REG_VIEW[WIDTH], check=True)
    yield {name: data for name, (_, data) in values.items()}
    for name in values:
        wine("reg", "delete", CURRENT_VERSION, "/v", name, "/f", REG_VIEW[WIDTH])


def test_directories_and_current_version_values(ws, runtimes, places, current_version_values):
    names = [*current_version_values, *PROGRAM_FOLDERS, "FvnTestFoldersNoSuchValue"]
    lines = [native("FolderInfo", "getWindowsDirectory0", "()Ljava/lang/String;"),
             native("FolderInfo", "getSystemDirectory0", "()Ljava/lang/String;"),
             *[native("FolderInfo", "getPathFromRegistry0", STRING_TO_STRING, name) for name in names]]
    _, results = run_natives(ws, runtimes, lines)
    windows, system, *values = results
    assert windows == places["windir"]
    assert system.lower() == (places["windir"] + "\\system32").lower()
    # the process's own view, where the programs of its width go; an expandable string comes back unexpanded
    assert values == [*current_version_values.values(), *(paths[WIDTH] for paths in PROGRAM_FOLDERS.values()), None]


def test_drive_types(ws, runtimes):
    unused = next(d for d in "QRSTUVWXY" if not (DRIVE_C.parent / "dosdevices" / (d.lower() + ":")).exists())
    roots = {"C:\\": 3, unused + ":\\": 1}
    _, results = run_natives(ws, runtimes, [native("FolderInfo", "getDriveType0", "(Ljava/lang/String;)I", root)
                                            for root in roots])
    assert results == list(roots.values())


def test_short_names_as_windows_makes_them(ws, runtimes):
    folder = ws.root / "A Folder With A Long Name"
    folder.mkdir()
    (folder / "a file with a long name.text").write_text("x")
    existing = [win_path(folder), win_path(folder / "a file with a long name.text"), win_path(ws.root)]
    missing = win_path(ws.root / "No Such Folder" / "file.text")
    short = wine(BUILD / "tests" / "support" / "shortname" / "shortname.exe", *existing, check=True).stdout.decode().split()
    assert short[0] != existing[0]  # Wine did make an 8.3 name
    _, results = run_natives(ws, runtimes, [native("FolderInfo", "getShortPathName0", STRING_TO_STRING, path)
                                            for path in [*existing, missing]])
    assert results == [*short, missing]


def test_universal_name_of_a_local_path_is_the_network_error(ws, runtimes):
    _, results = run_natives(ws, runtimes, [native("FolderInfo", "getUniversalPathName0", STRING_TO_STRING,
                                                   win_path(ws.root))])
    # Wine's network layer: ERROR_NOT_CONNECTED or ERROR_NO_NETWORK
    assert re.fullmatch(r";(2250|1222)", results[0]), results


@pytest.fixture
def versioned(ws):
    """The version-block programs, copied into the workspace; "copy" is a second 1.2.3.4, "text" no program at all."""
    files = {p.stem[len("versioned_"):]: p for p in VERSIONED.glob("versioned_*.exe")}
    out = {}
    for name, source in files.items():
        out[name] = ws.root / source.name
        shutil.copyfile(source, out[name])
    out["copy"] = ws.root / "copy of 1_2_3_4.exe"
    shutil.copyfile(files["1_2_3_4"], out["copy"])
    out["text"] = ws.root / "notes.txt"
    out["text"].write_text("no program")
    out["missing"] = ws.root / "missing.exe"
    return {name: win_path(path) for name, path in out.items()}


COMPARISONS = [
    ("1_2_3_4", "copy", 0),          # same version
    ("1_2_3_10", "1_2_3_4", 1),      # low part decides
    ("1_2_3_4", "1_2_3_10", 2),
    ("1_2_3_4", "1_3_0_0", 2),       # high part decides
    ("40000_0_0_0", "1_3_0_0", 1),   # unsigned: the top bit set is the highest
    ("none", "1_2_3_4", 3),          # no version block on either side
    ("1_2_3_4", "none", 3),
    ("1_2_3_4", "text", 3),
    ("missing", "1_2_3_4", 3),
]


def test_file_version_comparison(ws, runtimes, versioned):
    vm, results = run_natives(ws, runtimes, [native("FileVersion", "compare0", COMPARE, versioned[a], versioned[b])
                                            for a, b, _ in COMPARISONS])
    assert results == [expected for _, _, expected in COMPARISONS]
    assert {call["binding"] for call in vm.natives} == {"RegisterNatives"}  # the first class of the table
