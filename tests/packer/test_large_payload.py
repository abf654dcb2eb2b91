"""A 64 MiB payload (a sparse file, cheap to make): the packer streams it with
flat memory, reports progress per 10% and writes the right checksum."""

import re
import zlib

import appended_reader

PAYLOAD = 64 * 1024 * 1024
MEMORY_CEILING_KIB = 32 * 1024  # far below the payload: nothing holds it whole


def test_large_payload_streams_with_progress(packer):
    source = packer.workdir / "big.bin"
    with open(source, "wb") as f:
        f.truncate(PAYLOAD)
    manifest = packer.write_manifest({"files": [{"source": "big.bin", "name": "jre.tar.gz"},
                                                {"sourceText": "tail", "name": "after.txt"}]})
    output = packer.workdir / "big.exe"
    code, peak_kib, _, stderr = packer.run_measured("build", "--launcher", packer.launcher, "--manifest", manifest,
                                                    "--output", output)
    assert code == 0, stderr
    assert re.findall(r"^ferrovane-pack: packing files: (\d+)% \(\d+ of (\d+) bytes\)$", stderr, re.M) == [
        (str(p), str(PAYLOAD + 4)) for p in range(10, 101, 10)]
    assert peak_kib < MEMORY_CEILING_KIB

    code, peak_kib, out, _ = packer.run_measured("inspect", output, "--json")
    assert code == 0 and '"intact": true' in out
    assert peak_kib < MEMORY_CEILING_KIB

    data = output.read_bytes()
    start = appended_reader.image_end(data)
    assert zlib.crc32(data[start + 20:]) == int.from_bytes(data[start + 8:start + 12], "little")
    assert data[-4:] == bytes(b ^ 0x8D for b in b"tail")
    assert data[-12 - PAYLOAD:-12 - PAYLOAD + 4096] == b"\x8D" * 4096


def test_quiet_silences_progress(packer):
    with open(packer.workdir / "big.bin", "wb") as f:
        f.truncate(PAYLOAD)
    result = packer.build({"files": [{"source": "big.bin"}]}, quiet=True)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
