"""The installer's own icon, version block and splash images, written into the
launcher's resource section by the packer and read back by independent
readers (pefile, icoutils' wrestool)."""

import io
import os
import random
import struct
import subprocess
from pathlib import Path

import pefile
import pytest
from PIL import Image

from appended_reader import without_pe_checksum
from conftest import MINGW_GCC
from signing import make_certificate, sign

LAUNCHER = Path(os.environ["FVN_LAUNCHER"])

VERSION = {"fileVersion": "2.5.1.7", "productVersion": "2.5", "productName": "Acme Tool",
           "companyName": "Acme Ltd", "fileDescription": "Acme Tool setup", "copyright": "© 2026 Acme Ltd",
           "originalFilename": "acme-setup.exe"}
VERSION_STRINGS = {"FileVersion": "2.5.1.7", "ProductVersion": "2.5", "ProductName": "Acme Tool",
                   "CompanyName": "Acme Ltd", "FileDescription": "Acme Tool setup",
                   "LegalCopyright": "© 2026 Acme Ltd", "OriginalFilename": "acme-setup.exe"}

RT_ICON, RT_DIALOG, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 10, 14, 16, 24


def png(path, size, colour, noise=False):
    image = Image.new("RGB", size, colour)
    if noise:  # incompressible, so the resource section has to grow
        rng = random.Random(size[0])
        image.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                       for _ in range(size[0] * size[1])])
    image.save(path)
    return path


def icon(path, sizes=((16, 16), (32, 32), (48, 48))):
    Image.new("RGBA", (64, 64), (200, 30, 30, 255)).save(path, sizes=list(sizes))
    return path


def resources(pe):
    """(type, id, language) -> bytes of every resource; a named type or id by its name."""
    found = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                data = lang.data.struct
                key = (str(t.name) if t.id is None else t.id, str(n.name) if n.id is None else n.id, lang.id)
                found[key] = pe.get_data(data.OffsetToData, data.Size)
    return found


def version_strings(pe):
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def relocations(pe):
    return [(block.struct.VirtualAddress, [(e.rva, e.type) for e in block.entries])
            for block in pe.DIRECTORY_ENTRY_BASERELOC]


def ico_images(data):
    count = struct.unpack_from("<3H", data)[2]
    entries = [struct.unpack_from("<4B2HII", data, 6 + 16 * i) for i in range(count)]
    return [data[e[7]:e[7] + e[6]] for e in entries]


@pytest.fixture
def branded(packer):
    """An installer packed from the real launcher with icon, version block and three splash images."""
    w = packer.workdir
    splash = {"100": png(w / "s100.png", (200, 100), (10, 20, 30)), "150": png(w / "s150.png", (300, 150), (10, 20, 40)),
              "200": png(w / "s200.png", (400, 200), (10, 20, 50))}
    manifest = {"files": [{"sourceText": "x", "name": "a.txt"}],
                "resources": {"icon": str(icon(w / "app.ico")), "version": VERSION,
                              "splash": {k: v.name for k, v in splash.items()}}}
    out = packer.build_ok(manifest, launcher=LAUNCHER)
    return out, splash, w / "app.ico"


def test_icon_version_and_splash_seen_by_pefile_with_others_unchanged(branded):
    out, splash, ico = branded
    before, after = pefile.PE(str(LAUNCHER)), pefile.PE(str(out))
    assert after.get_warnings() == []
    old, new = resources(before), resources(after)

    # Dialogs 103 and 104 and the manifest keep their bytes.
    for key in [k for k in old if k[0] in (RT_DIALOG, RT_MANIFEST)]:
        assert new[key] == old[key]
    assert {k for k in new if k[0] == RT_DIALOG} == {(RT_DIALOG, 103, 1033), (RT_DIALOG, 104, 1033)}

    # The icon group 1001 lists exactly the icons of the .ico file, in order.
    group = new[(RT_GROUP_ICON, 1001, 1033)]
    count = struct.unpack_from("<3H", group)[2]
    ids = [struct.unpack_from("<H", group, 6 + 14 * i + 12)[0] for i in range(count)]
    assert [new[(RT_ICON, i, 1033)] for i in ids] == ico_images(ico.read_bytes())
    assert {k[1] for k in new if k[0] == RT_ICON} == set(ids)  # the launcher's own icons are gone

    assert version_strings(after) == VERSION_STRINGS
    fixed = after.VS_FIXEDFILEINFO[0]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (2 << 16 | 5, 1 << 16 | 7)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (2 << 16 | 5, 0)

    for scale, offset in (("100", 0), ("150", 2), ("200", 4)):
        assert new[(RT_RCDATA, 10000 + offset, 1033)] == splash[scale].read_bytes()

    assert after.verify_checksum()
    assert relocations(after) == relocations(before)


def test_wrestool_lists_and_extracts_the_new_resources(branded, tmp_path):
    out, splash, ico = branded
    listing = subprocess.run(["wrestool", "-l", str(out)], capture_output=True, text=True, check=True).stdout
    for line in ("--type=14 --name=1001 --language=1033", "--type=16 --name=1 --language=1033",
                 "--type=5 --name=103 --language=1033", "--type=24 --name=1 --language=1033",
                 "--type=10 --name=10000 --language=1033", "--type=10 --name=10002 --language=1033",
                 "--type=10 --name=10004 --language=1033"):
        assert line in listing
    # wrestool rebuilds an .ico file from the group and its icons.
    extracted = subprocess.run(["wrestool", "-x", "--type=14", "--name=1001", str(out)],
                               capture_output=True, check=True).stdout
    assert ico_images(extracted) == ico_images(ico.read_bytes())
    rcdata = subprocess.run(["wrestool", "-x", "--raw", "--type=10", "--name=10002", str(out)],
                            capture_output=True, check=True).stdout
    assert rcdata == splash["150"].read_bytes()


def test_inspect_lists_the_resources(packer, branded):
    out, _, _ = branded
    code, report, _ = packer.inspect(out)
    assert code == 0
    listed = {(r["type"], r["id"], r["language"]): r["size"] for r in report["resources"]}
    assert listed == {k: len(v) for k, v in resources(pefile.PE(str(out))).items()}
    assert {r["typeName"] for r in report["resources"]} >= {"icon", "group_icon", "version", "dialog", "rcdata"}
    text = packer.run("inspect", out).stdout
    assert "type 10 (rcdata) id 10002 language 1033: %d bytes" % (out.parent / "s150.png").stat().st_size in text


def test_large_splash_grows_the_section_and_moves_the_relocations(packer):
    w = packer.workdir
    big = png(w / "big.png", (400, 300), (0, 0, 0), noise=True)
    out = packer.build_ok({"resources": {"splash": {"125": "big.png"}}}, launcher=LAUNCHER)
    before, after = pefile.PE(str(LAUNCHER)), pefile.PE(str(out))
    assert after.get_warnings() == []
    old_sections = {s.Name.rstrip(b"\0"): s for s in before.sections}
    new_sections = {s.Name.rstrip(b"\0"): s for s in after.sections}
    rsrc, reloc = new_sections[b".rsrc"], new_sections[b".reloc"]
    assert rsrc.SizeOfRawData > old_sections[b".rsrc"].SizeOfRawData + big.stat().st_size - 4096
    # Sections stay back to back in memory and in the file.
    alignment = after.OPTIONAL_HEADER.SectionAlignment
    assert reloc.VirtualAddress == rsrc.VirtualAddress + -(-rsrc.Misc_VirtualSize // alignment) * alignment
    assert reloc.PointerToRawData == rsrc.PointerToRawData + rsrc.SizeOfRawData
    assert after.OPTIONAL_HEADER.SizeOfImage == reloc.VirtualAddress + -(-reloc.Misc_VirtualSize // alignment) * alignment
    reloc_dir = after.OPTIONAL_HEADER.DATA_DIRECTORY[5]
    assert reloc_dir.VirtualAddress == reloc.VirtualAddress
    assert relocations(after) == relocations(before)
    assert resources(after)[(RT_RCDATA, 10001, 1033)] == big.read_bytes()
    assert after.verify_checksum()
    # Everything before the resource section is untouched apart from the header fields.
    start = old_sections[b".text"].PointerToRawData
    assert out.read_bytes()[start:rsrc.PointerToRawData] == LAUNCHER.read_bytes()[start:rsrc.PointerToRawData]


def test_without_resources_the_launcher_image_is_copied_unchanged(packer):
    out = packer.build_ok({"files": [{"sourceText": "x", "name": "a.txt"}]}, launcher=LAUNCHER)
    image = LAUNCHER.read_bytes()
    # But for the PE checksum, which covers the whole output (see test_signing.py).
    assert without_pe_checksum(out.read_bytes())[:len(image)] == without_pe_checksum(image)


def broken_png(path):
    data = bytearray(png(path, (20, 20), (1, 2, 3)).read_bytes())
    data[20] ^= 0xFF  # inside IHDR: its CRC no longer matches
    path.write_bytes(bytes(data))


def cut_png(path):
    path.write_bytes(png(path, (20, 20), (1, 2, 3)).read_bytes()[:-12])  # no IEND


def text_file(path):
    path.write_text("not an image")


def ico_with_bad_offset(path):
    data = bytearray(icon(path, sizes=((16, 16),)).read_bytes())
    struct.pack_into("<I", data, 6 + 12, 100000)
    path.write_bytes(bytes(data))


def ico_wrong_type(path):
    data = bytearray(icon(path).read_bytes())
    struct.pack_into("<H", data, 2, 2)  # a cursor file
    path.write_bytes(bytes(data))


def ico_no_images(path):
    path.write_bytes(struct.pack("<3H", 0, 1, 0))


def ico_bad_png(path):
    data = bytearray(icon(path, sizes=((16, 16),)).read_bytes())
    offset = struct.unpack_from("<I", data, 18)[0]
    data[offset + 20] ^= 0xFF
    path.write_bytes(bytes(data))


FILE_ERRORS = [
    ("splash-bad-crc", "splash", broken_png, ["wrong CRC", "IHDR"]),
    ("splash-cut", "splash", cut_png, ["cut short"]),
    ("splash-not-image", "splash", text_file, ["neither PNG, GIF nor JPEG"]),
    ("icon-bad-offset", "icon", ico_with_bad_offset, ["image 0", "outside the file"]),
    ("icon-cursor", "icon", ico_wrong_type, ["type 1"]),
    ("icon-empty", "icon", ico_no_images, ["no image"]),
    ("icon-bad-png", "icon", ico_bad_png, ["image 0", "wrong CRC"]),
]


@pytest.mark.parametrize("case,kind,make,expected", FILE_ERRORS, ids=[c[0] for c in FILE_ERRORS])
def test_malformed_file_is_an_error_naming_it(packer, case, kind, make, expected):
    name = f"{case}.{'ico' if kind == 'icon' else 'png'}"
    make(packer.workdir / name)
    res = {"icon": name} if kind == "icon" else {"splash": {"100": png(packer.workdir / "ok.png", (4, 4), (0, 0, 0)).name,
                                                            "150": name}}
    result = packer.build({"resources": res}, launcher=LAUNCHER)
    assert result.returncode == 1
    assert str(packer.workdir / name) in result.stderr
    for text in expected:
        assert text in result.stderr
    assert not (packer.workdir / "out.exe").exists()
    assert [p.name for p in packer.workdir.iterdir() if p.name.startswith("out.exe")] == []


MANIFEST_ERRORS = [
    ("scale-not-step", {"splash": {"110": "ok.png"}}, ['"110"', "100, 125, 150"]),
    ("scale-below", {"splash": {"75": "ok.png"}}, ['"75"']),
    ("scale-above", {"splash": {"1725": "ok.png"}}, ['"1725"', "1700"]),
    ("scale-word", {"splash": {"large": "ok.png"}}, ['"large"']),
    ("missing-file", {"splash": {"100": "nope.png"}}, ["nope.png", "cannot open"]),
    ("version-five-parts", {"version": {"fileVersion": "1.2.3.4.5"}}, ["fileVersion", '"1.2.3.4.5"']),
    ("version-too-big", {"version": {"fileVersion": "1.70000"}}, ["fileVersion", '"1.70000"']),
    ("version-missing", {"version": {"productName": "x"}}, ['missing "fileVersion"']),
    ("version-unknown", {"version": {"fileVersion": "1", "trademark": "x"}}, ['unknown field "trademark"']),
    ("version-not-text", {"version": {"fileVersion": "1", "productName": 5}}, ["productName", "must be a string"]),
    ("unknown-field", {"cursor": "x.cur"}, ['unknown field "cursor"']),
]


@pytest.mark.parametrize("case,res,expected", MANIFEST_ERRORS, ids=[c[0] for c in MANIFEST_ERRORS])
def test_bad_resource_fields_are_errors(packer, case, res, expected):
    png(packer.workdir / "ok.png", (4, 4), (0, 0, 0))
    result = packer.build({"resources": res}, launcher=LAUNCHER)
    assert result.returncode == 1, result.stderr
    assert "manifest.json" in result.stderr
    for text in expected:
        assert text in result.stderr
    assert not (packer.workdir / "out.exe").exists()


def test_launcher_without_resource_section_is_refused(packer):
    png(packer.workdir / "ok.png", (4, 4), (0, 0, 0))
    result = packer.build({"resources": {"splash": {"100": "ok.png"}}})
    assert result.returncode == 1
    assert "no resource section" in result.stderr
    assert not (packer.workdir / "out.exe").exists()


def test_gif_and_jpeg_splash_images_are_accepted(packer):
    w = packer.workdir
    Image.new("RGB", (30, 20), (9, 9, 9)).save(w / "s.gif")
    Image.new("RGB", (30, 20), (9, 9, 9)).save(w / "s.jpg")
    out = packer.build_ok({"resources": {"splash": {"100": "s.gif", "125": "s.jpg"}}}, launcher=LAUNCHER)
    found = resources(pefile.PE(str(out)))
    assert found[(RT_RCDATA, 10000, 1033)] == (w / "s.gif").read_bytes()
    assert found[(RT_RCDATA, 10001, 1033)] == (w / "s.jpg").read_bytes()


def test_signed_after_rebranding_and_verified_by_osslsigncode(branded, tmp_path):
    out, _, _ = branded
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", "/CN=Acme Test Signing"], check=True, capture_output=True)
    signed = tmp_path / "signed.exe"
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-in", str(out), "-out", str(signed)],
                   check=True, capture_output=True)
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(signed)],
                            capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    assert "Signature verification: ok" in verify.stdout
    assert version_strings(pefile.PE(str(signed))) == VERSION_STRINGS


@pytest.mark.parametrize("target,expected", [(0x80000000, "a directory below the language level"),
                                             (0x80000000 | 0x7FFFFFF0, "outside the")],
                         ids=["loop-to-root", "beyond-section"])
def test_inspect_reports_a_damaged_resource_tree(packer, branded, target, expected):
    out, _, _ = branded
    pe = pefile.PE(str(out))
    root = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress)
    data = bytearray(out.read_bytes())
    struct.pack_into("<I", data, root + 16 + 4, target)  # the first type's subdirectory
    out.write_bytes(bytes(data))
    code, report, stderr = packer.inspect(out)
    assert code == 3
    assert any(p.startswith("resources: ") and expected in p for p in report["problems"]), report["problems"]
    assert report["header"]["checksumMatches"] is True  # the appended data is still read


def with_coff_symbol_table(source, target):
    """The launcher with one COFF symbol and an empty string table behind its image, as a linker leaves them."""
    data = bytearray(source.read_bytes())
    pe = pefile.PE(str(source))
    end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
    symbol = b"fvn_main" + struct.pack("<IhHBB", 0x1000, 1, 0x20, 2, 0)
    data = data[:end] + symbol + struct.pack("<I", 4)
    struct.pack_into("<II", data, pe.FILE_HEADER.get_file_offset() + 8, end, 1)
    target.write_bytes(bytes(data))
    assert objdump_accepts(target)
    return target


def signed_with_certificate_in_reloc_range(source, target, certificate):
    """Signed after zeros that put the certificate table's file offset inside .reloc's RVA range."""
    reloc = next(s for s in pefile.PE(str(source)).sections if s.Name.rstrip(b"\0") == b".reloc")
    padded = target.with_suffix(".padded")
    data = source.read_bytes()
    padded.write_bytes(data + bytes(-(-(reloc.VirtualAddress + 8) // 8) * 8 - len(data)))
    sign(padded, target, certificate)
    offset = pefile.PE(str(target)).OPTIONAL_HEADER.DATA_DIRECTORY[4].VirtualAddress
    assert reloc.VirtualAddress <= offset < reloc.VirtualAddress + reloc.Misc_VirtualSize
    return target


def objdump_accepts(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-x", str(path)], capture_output=True).returncode == 0


# What an author packs again: (case, how the input launcher is made, resources of the new manifest).
# Each output must be byte for byte what packing the bare launcher with that manifest gives.
REPACK = [
    ("bare launcher", [], "version"),
    ("branded, fewer splash images", ["full"], "one-splash"),
    ("branded, no resources", ["full"], None),
    ("branded, only another icon", ["full"], "other-icon"),
    ("branded twice", ["full", "one-splash"], "version"),
    ("branded, then signed", ["full", "sign"], "one-splash"),
    ("signed, certificate offset inside .reloc's RVA range", ["sign-at-reloc"], "version"),
    ("COFF symbol table", ["symbols"], None),
    ("COFF symbol table, branded", ["symbols"], "version"),
]


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return make_certificate(tmp_path_factory.mktemp("cert"))


@pytest.mark.parametrize("case,steps,resources_name", REPACK, ids=[c[0] for c in REPACK])
def test_packing_again_gives_what_the_bare_launcher_gives(packer, certificate, case, steps, resources_name):
    w = packer.workdir
    res = {"full": {"icon": str(icon(w / "app.ico")), "version": VERSION,
                    "splash": {"100": png(w / "a.png", (60, 30), (1, 2, 3)).name,
                               "150": png(w / "b.png", (90, 45), (4, 5, 6)).name,
                               "200": png(w / "c.png", (120, 60), (7, 8, 9)).name}},
           "one-splash": {"splash": {"100": png(w / "d.png", (60, 30), (9, 8, 7)).name}},
           "other-icon": {"icon": str(icon(w / "other.ico", sizes=((32, 32),)))},
           "version": {"version": {"fileVersion": "3.1"}}}
    files = [{"sourceText": "x", "name": "a.txt"}]

    def manifest(name):
        return {"files": files, **({"resources": res[name]} if name else {})}

    source = LAUNCHER
    for i, step in enumerate(steps):
        target = w / f"step{i}.exe"
        if step == "sign":
            source = sign(source, target, certificate)
        elif step == "sign-at-reloc":
            source = signed_with_certificate_in_reloc_range(source, target, certificate)
        elif step == "symbols":
            source = with_coff_symbol_table(source, target)
        else:
            source = packer.build_ok(manifest(step), output=target.name, launcher=source)
    expected = packer.build_ok(manifest(resources_name), output="expected.exe", launcher=LAUNCHER).read_bytes()
    out = packer.build_ok(manifest(resources_name), output="again.exe", launcher=source)
    assert out.read_bytes() == expected
    assert objdump_accepts(out)
    assert pefile.PE(str(out)).FILE_HEADER.PointerToSymbolTable == 0


def test_inspect_prints_a_named_type_and_id_once_quoted(packer, tmp_path):
    rc, exe = tmp_path / "named.rc", tmp_path / "named.exe"
    rc.write_text('DEF ABC { "hello" }\n')  # name, then type
    (tmp_path / "main.c").write_text("__declspec(dllexport) int registerNatives(void) { return 0; }\n"
                                     "int main(void) { return registerNatives(); }\n")
    subprocess.run(["i686-w64-mingw32-windres", str(rc), "-O", "coff", "-o", str(tmp_path / "named.o")], check=True)
    subprocess.run([MINGW_GCC, "-s", "-mwindows", "-o", str(exe), str(tmp_path / "main.c"), str(tmp_path / "named.o")],
                   check=True)
    installer = packer.build_ok({"files": [{"sourceText": "x", "name": "a.txt"}]}, launcher=exe)
    code, report, _ = packer.inspect(installer)
    assert code == 0
    assert [(r["type"], r["id"]) for r in report["resources"]] == [("ABC", "DEF")]
    assert 'type "ABC" id "DEF" language ' in packer.run("inspect", installer).stdout
