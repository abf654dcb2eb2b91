"""inspect on intact and damaged installers: every kind of damage is found,
located and reported with exit code 3, and hostile input never crashes it."""

import json
import random
import struct

import pytest

import appended_reader

MANIFEST = {
    "config": {"107": "5", "2001": "i", "mainClass": "app.Main"},
    "messages": {"1000": "Error", "20016": "damaged"},
    "languages": [{"tag": "de", "messages": {"20013": "Installation"}}],
    "files": [{"sourceText": "runtime jar", "name": "fvnruntime.jar"},
              {"sourceText": "x" * 1000, "name": "sub/x.bin"}],
}


@pytest.fixture
def installer(packer, format_doc):
    path = packer.build_ok(MANIFEST)
    data = path.read_bytes()
    return path, data, appended_reader.parse(data, format_doc.scramble_key)


def put(data, offset, fmt, value):
    changed = bytearray(data)
    struct.pack_into(fmt, changed, offset, value)
    return bytes(changed)


def flip(data, offset):
    return data[:offset] + bytes([data[offset] ^ 0x01]) + data[offset + 1:]


def config_entry(inst, index):
    """Offset of a configuration entry, walking the documented layout."""
    offset = inst.offsets["config"] + 4
    for _, value in inst.config[:index]:
        offset += 8 + len(value)
    return offset


def file_size_at(inst, i):
    return inst.offsets["file"][i][0]


def file_data_at(inst, i):
    return inst.offsets["file"][i][1]


# (id, damage(data, inst) -> bytes, expected(inst) -> texts that must appear in the problems)
DAMAGE = [
    ("flipped-byte", lambda d, i: flip(d, file_data_at(i, 1) + 500),
     lambda i: ["checksum mismatch", f"stored 0x{i.checksum:08X}", f"from offset {i.start + 20}"]),
    ("flipped-config-byte", lambda d, i: flip(d, config_entry(i, 2) + 9),
     lambda i: ["checksum mismatch"]),
    ("cut-inside-file", lambda d, i: d[:file_data_at(i, 1) + 10],
     lambda i: [f'file 1 ("sub\\x.bin"): data at offset {file_data_at(i, 1)} cut',
                "1000 bytes expected, 10 available", "covered length"]),
    ("cut-inside-size-field", lambda d, i: d[:file_size_at(i, 1) + 3],
     lambda i: [f'file 1 ("sub\\x.bin"): size field at offset {file_size_at(i, 1)} cut: 3 of 8 bytes']),
    ("cut-inside-config", lambda d, i: d[:config_entry(i, 1) + 6],
     lambda i: [f"configuration section entry 1 (key 2001) length at offset {config_entry(i, 1) + 4}",
                "only 2 left", "covered length"]),
    ("cut-inside-message", lambda d, i: d[:i.offsets["languages"] - 3],
     lambda i: [f"message section entry {len(i.messages) - 1} (key {i.messages[-1][0]})",
                f"only {2 * len(i.messages[-1][1]) - 3} left"]),
    ("wrong-magic", lambda d, i: put(d, i.start, "<I", 0x12345678),
     lambda i: [f"bad magic 0x12345678 at offset {i.start} (expected 0xE8E413D5)"]),
    ("negative-count", lambda d, i: put(d, i.offsets["messages"], "<i", -1),
     lambda i: [f"message section: count -1 at offset {i.offsets['messages']} is negative"]),
    ("huge-count", lambda d, i: put(d, i.offsets["config"], "<i", 0x7FFFFFFF),
     lambda i: [f"configuration section: count 2147483647 at offset {i.offsets['config']} runs past the end"]),
    ("negative-language-count", lambda d, i: put(d, i.offsets["languages"], "<i", -7),
     lambda i: ["language sets: count -7", f"at offset {i.offsets['languages']}"]),
    ("negative-length", lambda d, i: put(d, config_entry(i, 0) + 4, "<i", -5),
     lambda i: [f"configuration section entry 0 (key 107): negative length -5 at offset {config_entry(i, 0) + 4}"]),
    ("odd-message-length", lambda d, i: put(d, i.offsets["messages"] + 8, "<i", 3),
     lambda i: ["message section entry 0 (key 1000): odd length 3"]),
    ("huge-tag-length", lambda d, i: put(d, i.offsets["languages"] + 4, "<i", 0x7FFFFFFF),
     lambda i: [f"language set 0 tag at offset {i.offsets['languages'] + 8} needs 2147483647 bytes"]),
    ("negative-file-size", lambda d, i: put(d, file_size_at(i, 0), "<q", -2),
     lambda i: [f'file 0 ("fvnruntime.jar"): negative size -2 at offset {file_size_at(i, 0)}']),
    ("file-size-past-end", lambda d, i: put(d, file_size_at(i, 1), "<q", 10**12),
     lambda i: ["1000000000000 bytes expected, 1000 available"]),
    ("trailing-bytes", lambda d, i: d + b"xyz",
     lambda i: [f"covered length {i.covered} does not match the {i.covered + 3} bytes behind the header",
                "size field", "cut: 3 of 8 bytes"]),
    ("covered-too-long", lambda d, i: put(d, i.start + 12, "<q", i.covered + 1),
     lambda i: [f"covered length {i.covered + 1} does not match the {i.covered} bytes"]),
    ("covered-negative", lambda d, i: put(d, i.start + 12, "<q", -1),
     lambda i: ["covered length -1 does not match"]),
    ("header-cut", lambda d, i: d[:i.start + 10],
     lambda i: [f"checksum at offset {i.start + 8} needs 4 bytes, only 2 left"]),
    ("no-appended-data", lambda d, i: d[:i.start],
     lambda i: [f"no appended data: the file ends with its last section at offset {i.start}"]),
    ("not-a-pe-file", lambda d, i: b"plain text",
     lambda i: ['not a PE image: no "MZ" signature']),
]


@pytest.mark.parametrize("damage, expected", [c[1:] for c in DAMAGE], ids=[c[0] for c in DAMAGE])
def test_damage_is_located(packer, installer, damage, expected):
    path, data, inst = installer
    path.write_bytes(damage(data, inst))
    code, report, stderr = packer.inspect(path)
    assert code == 3
    assert report["intact"] is False
    problems = "\n".join(report["problems"])
    for text in expected(inst):
        assert text in problems
        assert text in stderr


def test_checksum_mismatch_is_flagged_in_the_header(packer, installer):
    path, data, inst = installer
    path.write_bytes(flip(data, file_data_at(inst, 0)))
    _, report, _ = packer.inspect(path)
    header = report["header"]
    assert (header["checksum"], header["checksumMatches"]) == (inst.checksum, False)
    assert header["computedChecksum"] == inst.computed_checksum(flip(data, file_data_at(inst, 0)))
    assert [f["name"] for f in report["files"]] == ["fvnruntime.jar", "sub\\x.bin"]


def test_text_report_says_damaged(packer, installer):
    path, data, inst = installer
    path.write_bytes(data[:file_data_at(inst, 1) + 10])
    result = packer.run("inspect", path)
    assert result.returncode == 3
    assert "DAMAGED" in result.stdout and "1000 bytes expected, 10 available" in result.stdout


def test_every_truncation_is_reported(packer):
    small = {**MANIFEST, "files": [{"sourceText": "ab", "name": "a"}, {"sourceText": "", "name": "sub/e"}]}
    path = packer.build_ok(small)
    data = path.read_bytes()
    for length in range(appended_reader.image_end(data), len(data)):
        path.write_bytes(data[:length])
        result = packer.run("inspect", path, "--json")
        assert result.returncode == 3, length
        assert json.loads(result.stdout)["problems"], length


def test_random_overwrites_never_crash(packer, installer):
    path, data, inst = installer
    rng = random.Random(2024)
    for _ in range(150):
        offset = rng.randrange(inst.start, len(data) - 4)
        path.write_bytes(put(data, offset, "<I", rng.choice([rng.getrandbits(32), 0xFFFFFFFF, 0x7FFFFFFF, 0])))
        result = packer.run("inspect", path, "--json")
        assert result.returncode in (0, 3), offset
        report = json.loads(result.stdout)
        assert report["intact"] == (result.returncode == 0)


def test_hostile_lengths_allocate_nothing(packer, installer):
    path, data, inst = installer
    hostile = put(data, config_entry(inst, 0) + 4, "<i", 0x7FFFFFFF)
    path.write_bytes(put(hostile, file_size_at(inst, 0), "<q", 2**62))
    code, peak_kib, out, _ = packer.run_measured("inspect", path, "--json")
    assert code == 3 and "needs 2147483647 bytes" in out
    assert peak_kib < 32 * 1024


def test_missing_installer_is_bad_input(packer):
    result = packer.run("inspect", "absent.exe")
    assert result.returncode == 1
    assert "absent.exe" in result.stderr and "cannot open" in result.stderr
