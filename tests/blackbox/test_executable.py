"""The launcher executables of both widths, read with pefile and file(1):
format, declared system version, reproducible headers, imports, exports
and resources (the 64-bit image's are the 32-bit one's but for the
processor architecture)."""
import struct
import subprocess
from pathlib import Path

import pefile
import pytest

from pe_resources import read_sz_or_ord, resource
from testvm import native_table
from widths import LAUNCHERS

# file(1)'s kind, machine, optional-header magic, declared system, manifest architecture
FORMAT = {
    32: ("PE32 executable (GUI) Intel 80386", 0x14C, 0x10B, (5, 0), "x86"),
    64: ("PE32+ executable (GUI) x86-64", 0x8664, 0x20B, (5, 2), "amd64"),
}
ALLOW_LISTS = {32: "launcher_imports.txt", 64: "launcher64_imports.txt"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll", "ole32.dll",
               "gdi32.dll", "msvcrt.dll", "oleaut32.dll", "comdlg32.dll", "version.dll", "ws2_32.dll",
               "shlwapi.dll", "userenv.dll", "netapi32.dll", "winhttp.dll", "wininet.dll", "psapi.dll",
               "mpr.dll", "ntdll.dll", "crypt32.dll", "bcrypt.dll"}


@pytest.fixture(scope="module", params=sorted(LAUNCHERS), ids=lambda w: f"{w}bit")
def image(request):
    return request.param, pefile.PE(str(LAUNCHERS[request.param]))


def resources(pe):
    """{(type, name, language): bytes} of every resource."""
    found = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                found[(t.id, n.id, lang.id)] = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return found


def test_format_and_declared_system(image):
    width, pe = image
    kind, machine, magic, system, _ = FORMAT[width]
    out = subprocess.run(["file", "-b", str(LAUNCHERS[width])], capture_output=True, text=True).stdout
    assert out.startswith(kind)
    assert (pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic) == (machine, magic)
    opt = pe.OPTIONAL_HEADER
    assert opt.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    assert (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion) == system
    assert (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion) == system


def test_reproducible_headers(image):
    """No build time anywhere a linker writes one."""
    _, pe = image
    assert pe.FILE_HEADER.TimeDateStamp == 0
    assert pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp == 0


def test_imports_only_functions_of_the_declared_minimum_system(image):
    """An import the allow-list lacks may be newer than the declared system,
    where the launcher would not even load (the posix thread model's
    winpthread brought GetTickCount64): look such functions up at run time
    instead. Static: no C++ runtime, winpthread or zlib DLL."""
    width, pe = image
    allowed = {tuple(line.split()) for line in (Path(__file__).parent / ALLOW_LISTS[width]).read_text().splitlines()
               if line and not line.startswith("#")}
    imported = {(entry.dll.decode().lower(), function.name.decode())
                for entry in pe.DIRECTORY_ENTRY_IMPORT for function in entry.imports if function.name}
    assert sorted(imported - allowed) == []
    dlls = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    assert dlls <= SYSTEM_DLLS, dlls - SYSTEM_DLLS
    assert dlls <= {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"} and "zlib1.dll" not in dlls
    for function in ("GetTickCount64", "AddVectoredExceptionHandler"):
        assert ("kernel32.dll", function) not in allowed | imported


def test_icon_group_and_version_block(image):
    _, pe = image
    assert resource(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"], 1001) is not None
    version = resource(pe, pefile.RESOURCE_TYPE["RT_VERSION"], 1)
    assert version is not None and "VS_VERSION_INFO".encode("utf-16-le") in version


def test_manifest(image):
    width, pe = image
    manifest = resource(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"], 1).decode("utf-8")
    assert 'level="asInvoker"' in manifest
    assert 'name="Microsoft.Windows.Common-Controls"' in manifest and 'version="6.0.0.0"' in manifest
    # The executable's own identity and the common controls it asks for.
    assert manifest.count(f'processorArchitecture="{FORMAT[width][4]}"') == 2
    for os_id in ("e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                  "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                  "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"):
        assert os_id in manifest


def test_same_resources_but_the_architecture(image):
    """Dialogs, icons and version block are the 32-bit launcher's; the
    manifest differs in the processor architecture only, the version block
    in the file name only."""
    width, pe = image
    own, base = resources(pe), resources(pefile.PE(str(LAUNCHERS[32])))
    assert own.keys() == base.keys()
    manifest_key = next(k for k in own if k[0] == pefile.RESOURCE_TYPE["RT_MANIFEST"])
    version_key = next(k for k in own if k[0] == pefile.RESOURCE_TYPE["RT_VERSION"])
    for key in own.keys() - {manifest_key, version_key}:
        assert own[key] == base[key], key
    assert own[manifest_key].decode().replace(FORMAT[width][4], "x86") == base[manifest_key].decode()
    assert LAUNCHERS[width].name.encode("utf-16-le") in own[version_key]


def test_progress_dialog_template(image):
    _, pe = image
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


@pytest.fixture(scope="module")
def table_rows():
    """The registration table as the 32-bit nativetable.exe prints it (class, method, decorated export)."""
    return native_table()["launcher"]


def test_natives_exported_under_the_platforms_names(image, table_rows):
    """Every row of the table (82) is exported: "_Java_..._method@N" on
    32-bit, the plain JNI name on x86-64 (no decoration); besides them only
    registerNatives and the unregistered ShellLink.create0."""
    width, pe = image
    exported = {e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}
    plain = {row["export"][1:].split("@")[0] for row in table_rows}
    expected = {row["export"] for row in table_rows} if width == 32 else plain
    create0 = "Java_com_ferrovane_runtime_installer_platform_win32_ShellLink_create0"
    extra = {"registerNatives", "_" + create0 + "@36" if width == 32 else create0}
    assert len(table_rows) == 82 and exported == expected | extra
