"""Signed launchers and installers: the output's PE checksum is correct, an old
signature is dropped, a packed installer signs and verifies with osslsigncode,
and inspect tells the certificate table from the appended data."""
import os
import random
import struct
from pathlib import Path

import pytest

from signing import make_certificate, pe_fields, sign, verify

MANIFEST = {"config": {"107": "5"}, "messages": {"1000": "Error"},
            "files": [{"sourceText": "hello", "name": "a.txt"}, {"sourceText": "x" * 999, "name": "sub/b.bin"}]}


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return make_certificate(tmp_path_factory.mktemp("cert"))


def security_entry(path):
    return tuple(pe_fields(path)["security"])


def pe_checksums(path):
    """(stored, computed by pefile)."""
    fields = pe_fields(path)
    return fields["checksum"], fields["computed"]


@pytest.mark.parametrize("files", [
    [{"sourceText": "odd", "name": "o.txt"}],
    [{"sourceText": "even", "name": "e.txt"}],
    [{"source": "big.bin", "name": "big.bin"}, {"sourceText": "y", "name": "y.txt"}],
], ids=["odd-length", "even-length", "past-a-chunk"])
def test_output_carries_a_correct_pe_checksum(packer, files):
    (packer.workdir / "big.bin").write_bytes(random.Random(3).randbytes(200_001))
    out = packer.build_ok({"files": files})
    stored, computed = pe_checksums(out)
    assert stored == computed != 0


def test_signed_launcher_and_signed_installer_pack_like_the_bare_launcher(packer, launcher, certificate):
    plain = packer.build_ok(MANIFEST, output="plain.exe").read_bytes()
    signed_launcher = sign(launcher, packer.workdir / "signed-launcher.exe", certificate)
    signed_installer = sign(packer.workdir / "plain.exe", packer.workdir / "signed-installer.exe", certificate)
    assert security_entry(signed_launcher)[1] > 0 and security_entry(signed_installer)[1] > 0
    for source in (signed_launcher, signed_installer):
        result = packer.build(MANIFEST, output="again.exe", launcher=source, quiet=False)
        assert result.returncode == 0, result.stderr
        assert "dropped the launcher's signature" in result.stdout
        again = packer.workdir / "again.exe"
        assert again.read_bytes() == plain
        assert security_entry(again) == (0, 0)


@pytest.mark.parametrize("source", ["bare", "signed-installer"])
def test_packed_installer_signs_and_verifies(packer, launcher, certificate, source):
    base = packer.build_ok(MANIFEST, output="base.exe")
    if source == "signed-installer":
        sign(base, packer.workdir / "signed-base.exe", certificate)
        base = packer.build_ok(MANIFEST, output="repacked.exe", launcher=packer.workdir / "signed-base.exe")
    signed = sign(base, packer.workdir / "signed.exe", certificate)
    ok, output = verify(signed, certificate)
    assert ok, output
    stored, computed = pe_checksums(signed)
    assert stored == computed

    code, report, stderr = packer.inspect(signed)
    assert (code, stderr, report["problems"]) == (0, "", [])
    offset, size = security_entry(signed)
    unsigned_size = base.stat().st_size
    assert report["signature"] == {"offset": offset, "size": size, "padding": offset - unsigned_size}
    assert offset % 8 == 0 and offset - unsigned_size < 8
    assert [f["name"] for f in report["files"]] == ["a.txt", "sub\\b.bin"]
    assert report["header"]["checksumMatches"] is True
    text = packer.run("inspect", signed).stdout
    assert f"signature: certificate table of {size} bytes at offset {offset}" in text


def test_unsigned_installer_reports_no_signature(packer):
    code, report, _ = packer.inspect(packer.build_ok(MANIFEST))
    assert (code, report["signature"]) == (0, None)


def with_security_entry(data, offset, size):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    at = pe + 24 + 96 + 4 * 8  # PE32 data directories start at optional-header offset 96
    changed = bytearray(data)
    struct.pack_into("<II", changed, at, offset, size)
    return bytes(changed)


# (id, damage(signed bytes, table offset, table size) -> bytes, texts in the problems)
SIGNATURE_DAMAGE = [
    ("table-past-end", lambda d, o, s: with_security_entry(d, o, s + 100), ["runs past the end of the file"]),
    ("bytes-behind-table", lambda d, o, s: d + b"\0" * 16, ["not the last thing in the file"]),
    ("padding-not-zero", lambda d, o, s: d[:o - 1] + b"\x01" + d[o:], ["covered length"]),
]


@pytest.mark.parametrize("damage, expected", [c[1:] for c in SIGNATURE_DAMAGE], ids=[c[0] for c in SIGNATURE_DAMAGE])
def test_damaged_certificate_table_is_reported(packer, certificate, damage, expected):
    # An installer of a length that is no multiple of 8 gets padding before the table.
    manifest = {"files": [{"sourceText": "abc", "name": "a.txt"}]}
    signed = sign(packer.build_ok(manifest), packer.workdir / "signed.exe", certificate)
    offset, size = security_entry(signed)
    data = signed.read_bytes()
    assert offset > len(data) - size - 8 and data[offset - 1] == 0
    damaged = packer.workdir / "damaged.exe"
    damaged.write_bytes(damage(data, offset, size))
    code, report, stderr = packer.inspect(damaged)
    assert code == 3
    for text in expected:
        assert any(text in p for p in report["problems"]), report["problems"]


def test_rebuilt_resources_drop_the_signature_and_get_a_correct_checksum(packer, certificate):
    # The cross-built launcher has a resource section to rebuild; the session's small one has none.
    launcher = os.environ["FVN_LAUNCHER"]
    signed_launcher = sign(Path(launcher), packer.workdir / "signed-launcher.exe", certificate)
    manifest = {**MANIFEST, "resources": {"version": {"fileVersion": "1.2.3.4"}}}
    from_bare = packer.build_ok(manifest, output="bare.exe", launcher=launcher).read_bytes()
    out = packer.build_ok(manifest, output="out.exe", launcher=signed_launcher)
    assert out.read_bytes() == from_bare
    assert security_entry(out) == (0, 0)
    stored, computed = pe_checksums(out)
    assert stored == computed
    ok, output = verify(sign(out, packer.workdir / "signed.exe", certificate), certificate)
    assert ok, output
