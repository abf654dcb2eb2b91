"""The launcher executable itself: format, declared system version, imports
and resources."""
import struct
import subprocess
from pathlib import Path

import pefile
import pytest

from conftest import LAUNCHER
from pe_resources import read_sz_or_ord, resource

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll", "ole32.dll",
               "gdi32.dll", "msvcrt.dll", "oleaut32.dll", "comdlg32.dll", "version.dll", "ws2_32.dll",
               "shlwapi.dll", "userenv.dll", "netapi32.dll", "winhttp.dll", "wininet.dll", "psapi.dll",
               "mpr.dll", "ntdll.dll", "crypt32.dll", "bcrypt.dll"}


@pytest.fixture(scope="module")
def pe():
    return pefile.PE(str(LAUNCHER))


def test_file_type():
    out = subprocess.run(["file", "-b", str(LAUNCHER)], capture_output=True, text=True).stdout
    assert out.startswith("PE32 executable (GUI) Intel 80386")


def test_declared_minimum_system_and_subsystem(pe):
    opt = pe.OPTIONAL_HEADER
    assert opt.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    assert (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion) == (5, 0)
    assert (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion) == (5, 0)


def test_imports_only_system_libraries(pe):
    imported = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    assert imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS
    assert "zlib1.dll" not in imported


def test_imports_only_functions_of_the_declared_minimum_system(pe):
    """An import the allow-list lacks may be newer than Windows 2000, where
    the launcher would not even load (the posix thread model's winpthread
    brought GetTickCount64): look such functions up at run time instead."""
    allowed = set()
    for line in (Path(__file__).parent / "launcher_imports.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            dll, name = line.split()
            allowed.add((dll, name))
    imported = {(entry.dll.decode().lower(), function.name.decode())
                for entry in pe.DIRECTORY_ENTRY_IMPORT for function in entry.imports if function.name}
    assert sorted(imported - allowed) == []
    assert ("kernel32.dll", "GetTickCount64") not in allowed and ("kernel32.dll", "AddVectoredExceptionHandler") not in allowed


def test_icon_group_and_version_block(pe):
    assert resource(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"], 1001) is not None
    version = resource(pe, pefile.RESOURCE_TYPE["RT_VERSION"], 1)
    assert version is not None and "VS_VERSION_INFO".encode("utf-16-le") in version


def test_manifest(pe):
    manifest = resource(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1).decode("utf-8")
    assert 'level="asInvoker"' in manifest
    assert 'name="Microsoft.Windows.Common-Controls"' in manifest and 'version="6.0.0.0"' in manifest
    assert 'processorArchitecture="x86"' in manifest
    for os_id in ("e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                  "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                  "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"):
        assert os_id in manifest


def test_progress_dialog_template(pe):
    data = resource(pe, pefile.RESOURCE_TYPE["RT_DIALOG"], 103)
    version, signature, _, ex_style, style, items, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    assert (version, signature) == (1, 0xFFFF)  # extended template
    for flag in (0x00C00000, 0x00080000, 0x00020000, 0x80, 0x40, 0x48, 0x4):
        assert style & flag == flag  # caption, sysmenu, minimize box, modal frame, set font, fixedsys, 3D look
    assert ex_style & 0x40000  # WS_EX_APPWINDOW
    assert (x, y, cx, cy) == (22, 17, 233, 79)
    menu, pos = read_sz_or_ord(data, 26)
    window_class, pos = read_sz_or_ord(data, pos)
    title, pos = read_sz_or_ord(data, pos)
    point_size = struct.unpack_from("<H", data, pos)[0]
    font, _ = read_sz_or_ord(data, pos + 6)
    # The resource compiler upper-cases the class name; class names compare without case.
    assert (window_class.lower(), title, point_size, font) == ("mydialogclass", "", 8, "MS Shell Dlg")
    assert items == 5
