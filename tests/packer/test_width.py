"""The manifest's "width" chooses the launcher: 32 (the default) needs the
32-bit launcher.exe, 64 the 64-bit launcher64.exe; a launcher of the other
width is refused before anything is written, inspect reports the width read
from the PE header, and the appended data does not depend on it. Without
--launcher, build takes the launcher of the manifest's width beside it."""
import shutil
import subprocess

import pefile
import pytest

import appended_reader

MINGW64_GCC = "/usr/bin/x86_64-w64-mingw32-gcc-posix"


@pytest.fixture(scope="session")
def launcher64(launcher, tmp_path_factory):
    """The trivial launcher's program built for x86-64."""
    exe = tmp_path_factory.mktemp("launcher64") / "launcher64.exe"
    subprocess.run([MINGW64_GCC, "-O2", "-mwindows", "-o", str(exe), str(launcher.parent / (launcher.name + ".c"))],
                   check=True)
    return exe


@pytest.fixture
def launchers(launcher, launcher64, packer):
    dll = packer.workdir / "other.exe"  # a PE image of a machine no launcher has (ARM64)
    data = bytearray(launcher.read_bytes())
    machine = pefile.PE(data=bytes(data), fast_load=True).FILE_HEADER.get_file_offset()
    data[machine:machine + 2] = (0xAA64).to_bytes(2, "little")
    dll.write_bytes(data)
    return {32: launcher, 64: launcher64, 0: dll}


MANIFEST = {"config": {"107": "5"}, "messages": {"1000": "Error"},
            "files": [{"sourceText": "payload", "name": "fvnparams.conf"}]}


@pytest.mark.parametrize("width, field", [(32, None), (32, 32), (64, 64)], ids=["default", "32", "64"])
def test_matching_launcher_packs_and_inspect_reports_its_width(packer, launchers, width, field):
    manifest = dict(MANIFEST, **({"width": field} if field else {}))
    out = packer.build_ok(manifest, launcher=launchers[width])
    code, report, _ = packer.inspect(out)
    assert (code, report["width"]) == (0, width)
    text = packer.run("inspect", out).stdout
    assert f"width: {width}-bit ({'launcher64.exe' if width == 64 else 'launcher.exe'})" in text


@pytest.mark.parametrize("width, field, expected", [
    (32, 64, 'the 32-bit launcher, but the manifest\'s "width" is 64: use launcher64.exe'),
    (64, None, 'the 64-bit launcher, but the manifest\'s "width" is 32: use launcher.exe'),
    (0, 32, 'for ARM64, not a launcher; a launcher is a Windows GUI program for x86 (32-bit)'),
], ids=["32-for-64", "64-for-default", "other-machine"])
def test_launcher_of_another_width_is_refused(packer, launchers, width, field, expected):
    manifest = dict(MANIFEST, **({"width": field} if field else {}))
    result = packer.build(manifest, launcher=launchers[width])
    assert result.returncode == 1
    assert str(launchers[width]) in result.stderr and expected in result.stderr
    assert not (packer.workdir / "out.exe").exists()


@pytest.mark.parametrize("value", ["64", 16, 64.5, True, None])
def test_width_must_be_32_or_64(packer, launchers, value):
    result = packer.build(dict(MANIFEST, width=value))
    assert result.returncode == 1
    assert '"width" must be 32 or 64' in result.stderr and "manifest.json" in result.stderr


def test_appended_data_is_the_same_for_both_widths(packer, launchers, format_doc):
    """Only the program image differs: the launcher reads the same format."""
    appended = {}
    for width in (32, 64):
        out = packer.build_ok(dict(MANIFEST, width=width), output=f"out{width}.exe", launcher=launchers[width])
        data = out.read_bytes()
        appended[width] = data[appended_reader.parse(data, format_doc.scramble_key).start:]
    assert appended[32] == appended[64] and len(appended[32]) > 0


# Where the packer looks beside itself: its directory, and each width's launcher.
LAYOUTS = {"installed": ("bin", {32: "share/ferrovane/launcher.exe", 64: "share/ferrovane/launcher64.exe"}),
           "build-tree": ("host", {32: "src/c/windows/launcher.exe", 64: "x64/src/c/windows/launcher64.exe"})}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("width, present", [
    (32, {32, 64}), (64, {32, 64}), (32, {32}), (64, {64}), (32, {64}), (64, {32}),
], ids=["32-both", "64-both", "32-own", "64-own", "32-only-64", "64-only-32"])
def test_without_launcher_build_takes_the_one_of_the_manifest_width(packer, pack_tool, launchers, layout, width,
                                                                  present):
    tool_dir, places = LAYOUTS[layout]
    root = packer.workdir / "tool"
    packer.tool = str(root / tool_dir / "ferrovane-pack")
    (root / tool_dir).mkdir(parents=True)
    shutil.copy2(pack_tool, packer.tool)
    for w in present:
        (root / places[w]).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(launchers[w], root / places[w])
    manifest = dict(MANIFEST, **({"width": 64} if width == 64 else {}))  # 32 by default
    result = packer.run("build", "--manifest", packer.write_manifest(manifest), "--output", "out.exe", "--quiet")
    out = packer.workdir / "out.exe"
    if width not in present:
        name = "launcher64.exe" if width == 64 else "launcher.exe"
        assert (result.returncode, result.stdout) == (2, "")
        assert f'the manifest\'s "width" is {width}' in result.stderr
        assert f"no {width}-bit launcher {name} was found" in result.stderr and "--launcher FILE" in result.stderr
        assert str(root / places[width]) in result.stderr and not out.exists()
        return
    assert result.returncode == 0, result.stderr
    assert pefile.PE(str(out)).sections[0].get_data() == pefile.PE(str(launchers[width])).sections[0].get_data()
    assert packer.inspect(out)[1]["width"] == width
