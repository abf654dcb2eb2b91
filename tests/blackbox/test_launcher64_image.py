"""The 64-bit launcher's image beside the 32-bit one: format, declared
system, imports, exports and resources, read with pefile."""
from pathlib import Path

import pefile
import pytest

from testvm import native_table
from widths import LAUNCHERS

FORMAT = {  # machine, optional-header magic, subsystem version, manifest architecture
    32: (0x14C, 0x10B, (5, 0), "x86"),
    64: (0x8664, 0x20B, (5, 2), "amd64"),
}
ALLOW_LISTS = {32: "launcher_imports.txt", 64: "launcher64_imports.txt"}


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
    machine, magic, subsystem, _ = FORMAT[width]
    assert (pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic) == (machine, magic)
    opt = pe.OPTIONAL_HEADER
    assert opt.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    assert (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion) == subsystem
    assert (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion) == subsystem


def test_reproducible_headers(image):
    """No build time anywhere a linker writes one."""
    _, pe = image
    assert pe.FILE_HEADER.TimeDateStamp == 0
    assert pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp == 0


def test_imports_only_the_allowed_functions(image):
    width, pe = image
    allowed = {tuple(line.split()) for line in (Path(__file__).parent / ALLOW_LISTS[width]).read_text().splitlines()
               if line and not line.startswith("#")}
    imported = {(entry.dll.decode().lower(), function.name.decode())
                for entry in pe.DIRECTORY_ENTRY_IMPORT for function in entry.imports if function.name}
    assert sorted(imported - allowed) == []
    # Static: no C++ runtime, winpthread or zlib DLL; nothing newer than the declared system.
    assert {dll for dll, _ in imported} <= {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}
    assert ("kernel32.dll", "GetTickCount64") not in imported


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
    arch = FORMAT[width][3]
    manifest = own[manifest_key].decode()
    assert manifest.count(f'processorArchitecture="{arch}"') == 2
    assert manifest.replace(arch, "x86") == base[manifest_key].decode()
    name = "launcher64.exe" if width == 64 else "launcher.exe"
    assert name.encode("utf-16-le") in own[version_key]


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
