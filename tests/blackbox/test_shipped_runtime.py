"""A runtime shipped as jre.tar.gz: untarred into jre and the archive deleted,
packed jars expanded with the runtime's unpack200, damaged and hostile
archives refused, and the fall back to the search of the machine."""
import os
import random
import re
import subprocess
import tarfile
import zlib
from pathlib import Path

import pytest

from conftest import BUILD, DRIVE_C, host_path, win_path
from runtime_archives import (RUNTIME, Dir, File, Other, data_offset, extract_one_by_one, gnu_tar_bytes, gz,
                              header_offset, tar_bytes, tree, with_size_field)

UNUSABLE = "Could not use bundled JRE. Please send this log file to your software vendor:"
CORRUPTED = "The bundled JRE is corrupted. If you downloaded the setup file please download it again."
UNPACK200 = Path(os.environ.get("FVN_UNPACK200", BUILD / "tests/support/unpack200/unpack200.exe"))
RT_JAR = next(e for e in RUNTIME if e.name == "lib/rt.jar")
RELEASE = next(e for e in RUNTIME if e.name == "release")


def installer(ws, archive, config=None):
    source = ws.root / "jre.tar.gz"
    source.write_bytes(archive)
    return ws.pack({"config": config or {}, "files": [{"source": str(source), "name": "jre.tar.gz"}]})


def extraction_dir_win(run):
    line = next(l for l in run.log_lines() if l.startswith("Temp dir3: "))
    return line[len("Temp dir3: "):]


def extraction_dir(run):
    return host_path(extraction_dir_win(run))


def bar_positions(run):
    return [c["pos"] for w in run.events if w["event"] == "window" for c in w["controls"] if c.get("id") == 1001]


def in_order(lines, *wanted):
    """True when every wanted line occurs, in this order."""
    at = 0
    for w in wanted:
        try:
            at = lines.index(w, at) + 1
        except ValueError:
            return False
    return True


def extracting_lines(run):
    return [l for l in run.log_lines() if l.startswith("extracting ") and "(size " in l and "(size:" not in l]


def unpack200_bytes():
    if not UNPACK200.exists():
        pytest.fail(f"{UNPACK200} is missing: the build needs add_subdirectory(tests/support/unpack200)")
    return UNPACK200.read_bytes()


@pytest.mark.parametrize("packed", [False, True])
def test_runtime_is_untarred_into_jre_then_the_search_runs(ws, packed):
    run = ws.run(installer(ws, gz(tar_bytes(*RUNTIME)), {"pack200Runtime": packed}), "-q")
    target = extraction_dir(run)
    lines = run.log_lines()
    files = [e for e in RUNTIME if isinstance(e, File)]
    assert extracting_lines(run) == [f"extracting {e.name.replace('/', chr(92))} (size {len(e.data)})" for e in files]
    for entry in files:
        if entry is RELEASE:  # on the level the exit routine empties
            continue
        assert (target / "jre" / entry.name).read_bytes() == entry.data
    assert not (target / "jre.tar.gz").exists()
    assert in_order(lines, "extracting JRE", "untaring JRE was successful", f"JRE dir: {extraction_dir_win(run)}\\jre",
                    "ERROR: Could not load bundled JRE. Trying to find another JRE.", "ERROR: Could not find another JRE.")
    # A packed runtime without packed jars: nothing to expand, nothing printed.
    assert ("JRE is packed" in lines) == packed
    assert "Unpacking JRE" not in lines
    assert run.stdout == ""
    assert UNUSABLE in run.stderr
    assert run.code == 1


def test_progress_moves_from_100_to_200_while_untarring(ws):
    raw = tar_bytes(*RUNTIME)
    exe = installer(ws, gz(raw), {"runtimeArchiveSize": len(raw)})
    run = ws.run(exe, press=["Setup error=OK"])
    unpacking = [p for p in bar_positions(run) if p >= 100]
    assert unpacking == sorted(unpacking) and max(unpacking) <= 200
    # Set at the start of each file (and at most every 200 ms within one): the last file is small.
    last = data_offset(raw, RELEASE.name)
    assert unpacking[-1] in {100 + last * 100 // len(raw), 100 + (last + len(RELEASE.data)) * 100 // len(raw)}
    assert [text.split("\n")[0] for _, text in run.message_boxes()] == [UNUSABLE]
    assert run.code == 1


def cut_gzip(raw, lowest, highest):
    """A gzip stream of raw, cut so that it decompresses to between lowest and highest bytes."""
    whole = gz(raw)
    for length in range(len(whole) - 9, 0, -1):
        got = len(zlib.decompressobj(31).decompress(whole[:length]))
        if lowest <= got <= highest:
            return whole[:length]
    raise AssertionError("no such cut")


def damaged_cases():
    raw = tar_bytes(*RUNTIME)
    rt, size = data_offset(raw, RT_JAR.name), len(RT_JAR.data)
    ext = header_offset(raw, "lib/ext/")
    return [
        ("tar-cut-in-file", gz(raw[:rt + 1000]), rf"ERROR: sizes don't match: 1000, {size}"),
        ("gzip-cut-in-file", cut_gzip(raw, rt + 1, rt + size - 1), rf"ERROR: sizes don't match: \d+, {size}"),
        ("gzip-cut-in-header", cut_gzip(raw, ext + 1, ext + 250), "ERROR: the archive ends before its compressed data does"),
        ("not-gzip", b"this is no gzip data\n" * 100, "ERROR: no magic number"),
        ("gzip-data-check", gz(raw)[:-8] + bytes(b ^ 0xFF for b in gz(raw)[-8:-4]) + gz(raw)[-4:], "ERROR: gzread failed"),
        ("no-file", gz(tar_bytes(Dir("bin/"), Dir("lib/"))), "ERROR: no magic number"),
        ("size-beyond-32-bit", gz(with_size_field(raw, "lib/ext/x.jar", b"77777777777\0")),
         r"ERROR: invalid size of lib\\ext\\x.jar"),
        ("long-name-over-5999", gz(tar_bytes(Dir("lib/"), File("lib/" + "n" * 6000, b"x"))),
         "ERROR: gzread failed for long file name"),
    ]


@pytest.mark.parametrize("archive, expected", [c[1:] for c in damaged_cases()], ids=[c[0] for c in damaged_cases()])
def test_damaged_archive_is_fatal(ws, archive, expected):
    run = ws.run(installer(ws, archive), "-q", timeout=30)
    lines = run.log_lines()
    assert any(re.fullmatch(expected, l) for l in lines), lines
    assert in_order(lines, "ERROR: untaring JRE was unsuccessful", "ERROR: Could not untar JRE")
    assert CORRUPTED in run.stderr
    assert run.code == 1


def readable_forms():
    raw = tar_bytes(*RUNTIME)
    half = len(raw) // 2
    return [("uncompressed", raw), ("two-gzip-members", gz(raw[:half]) + gz(raw[half:])),
            ("bytes-after-the-gzip-data", gz(raw) + b"no gzip member")]


@pytest.mark.parametrize("archive", [c[1] for c in readable_forms()], ids=[c[0] for c in readable_forms()])
def test_archive_forms_a_gzip_reader_takes(ws, archive):
    run = ws.run(installer(ws, archive), "-q")
    assert "untaring JRE was successful" in run.log_lines()
    target = extraction_dir(run)
    for entry in RUNTIME:
        if isinstance(entry, File) and entry is not RELEASE:
            assert (target / "jre" / entry.name).read_bytes() == entry.data
    assert run.code == 1


def test_file_without_directory_entry_ends_the_process(ws):
    run = ws.run(installer(ws, gz(tar_bytes(File("lib/x.jar", b"x")))), "-q")
    assert "ERROR: Could not open file lib\\x.jar" in run.log_lines()
    assert "Could not open file lib\\x.jar\n" in run.stderr.replace("\r\n", "\n")
    assert "Could not untar JRE" not in run.log
    assert run.code == 1


def test_file_before_its_directory_entry_ends_the_process(ws):
    """The directory's entry comes too late: the file is not created, even
    though the directory exists once the entries are read."""
    run = ws.run(installer(ws, gz(tar_bytes(File("lib/x.jar", b"x"), Dir("lib/"), File("lib/y.jar", b"y")))), "-q")
    assert "ERROR: Could not open file lib\\x.jar" in run.log_lines()
    assert "Could not open file lib\\x.jar\n" in run.stderr.replace("\r\n", "\n")
    assert run.code == 1


def test_many_small_and_large_files_arrive_whole_in_archive_order(ws):
    """Hundreds of small files over several directories (more than the
    writers hold at once), files larger than one read, and a name given twice,
    once in other case: every file byte for byte, the later copy winning, and
    one log line per entry in archive order."""
    rng = random.Random(5)
    entries, expected = [Dir("lib/")], {}
    for d in range(5):
        entries.append(Dir(f"lib/d{d}/"))
        for i in range(60):
            data = rng.randbytes(rng.choice([0, 1, 511, 512, 4000, 33000]))
            entries.append(File(f"lib/d{d}/f{i}.bin", data))
            expected[f"lib/d{d}/f{i}.bin"] = data
        big = rng.randbytes(200_000 + d * 70_000)
        entries.append(File(f"lib/d{d}/big.bin", big))
        expected[f"lib/d{d}/big.bin"] = big
    entries += [File("lib/d0/f1.bin", b"again"), File("LIB/D1/F2.BIN", b"other case")]
    expected["lib/d0/f1.bin"], expected["lib/d1/f2.bin"] = b"again", b"other case"
    run = ws.run(installer(ws, gz(tar_bytes(*entries))), "-q")
    assert "untaring JRE was successful" in run.log_lines(), run.log
    files = [e for e in entries if isinstance(e, File)]
    assert extracting_lines(run) == [f"extracting {f.name.replace('/', chr(92))} (size {len(f.data)})" for f in files]
    jre = extraction_dir(run) / "jre"
    for name, data in expected.items():
        assert (jre / name).read_bytes() == data, name
    assert sum(1 for p in (jre / "lib").rglob("*") if p.is_file()) == len(expected)


def filler(directory, count, size):
    """Compressible files of their own content each, so that a small disk holds the archive."""
    return [File(f"{directory}/f{i:04d}", (b"%04d" % i) * (size // 4)) for i in range(count)]


CANCEL_FILES = 40_000
SMALL, LARGE = 100, 200_000  # either side of the size up to which writer threads write a file
BEFORE, AFTER = filler("lib/a", 40, 3000), filler("lib/z", 40, 3000)


def around(*entries):
    """The entries between runs of small files, so that the writers have work queued."""
    return [Dir("lib/"), Dir("lib/a/"), *BEFORE, Dir("lib/d/"), *entries, Dir("lib/z/"), *AFTER]


def same_name(first, second):
    return around(File("lib/d/dup", b"1" * first), File("lib/d/dup", b"2" * second))


def mixed(count):
    """Small files with a large one after every tenth, as the packer spreads them."""
    entries = [Dir("lib/"), Dir("lib/m/")]
    for i in range(count):
        entries.append(File(f"lib/m/f{i:04d}", (b"%04d" % i) * 750))
        if i % 10 == 9:
            entries.append(File(f"lib/m/large{i:04d}", (b"L%04d" % i) * 60_000))
    return entries


# (id, entries, size of the disk the launcher's temporary directory is on, or None)
ORDER_CASES = [
    ("same-name-small-small", same_name(SMALL, SMALL), None),
    ("same-name-small-large", same_name(SMALL, LARGE), None),
    ("same-name-large-small", same_name(LARGE, SMALL), None),
    ("same-name-large-large", same_name(LARGE, LARGE + 1), None),
    ("file-then-directory", around(File("lib/d/x", b"x" * SMALL), Dir("lib/d/x/"), File("lib/d/y", b"y")), None),
    ("directory-then-file", around(Dir("lib/d/x/"), File("lib/d/x", b"x" * SMALL), File("lib/d/y", b"y")), None),
    ("file-before-its-directory", around(File("lib/d/e/x", b"x"), Dir("lib/d/e/"), File("lib/d/e/y", b"y")), None),
    ("disk-fills-in-small-files", [Dir("lib/"), Dir("lib/s/"), *filler("lib/s", 600, 4000)], "1m"),
    ("disk-fills-in-a-large-file", [Dir("lib/"), Dir("lib/m/"), *filler("lib/m", 8, 300_000)], "1m"),
    ("disk-fills-among-both", mixed(60), "1m"),
]


@pytest.fixture
def small_disk(ws):
    """Mounts tmpfs file systems of a given size below the workspace."""
    mounted = []

    def mount(size):
        path = ws.root / f"disk{len(mounted)}"
        path.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)], check=True)
        mounted.append(path)
        return path

    yield mount
    for path in mounted:
        subprocess.run(["umount", str(path)], check=True)


@pytest.mark.parametrize("writer", ["gnu-tar", "tarfile"])
@pytest.mark.parametrize("entries, disk", [c[1:] for c in ORDER_CASES], ids=[c[0] for c in ORDER_CASES])
def test_result_is_that_of_one_entry_after_another(ws, small_disk, writer, entries, disk):
    """Whatever order the writer threads use, the files, the log and the
    failure are those of an untar of one entry after another: every file as
    its last entry has it, a directory entry at a file's path and a file at a
    directory's path as they would meet, and a file that fails (it cannot be
    created, or the disk fills) named by the line right before its failure,
    with no file after it left on disk."""
    raw = gnu_tar_bytes(ws.root / "gnu-tar", *entries) if writer == "gnu-tar" else tar_bytes(*entries)
    temp = f' -temp "{win_path(small_disk(disk))}"' if disk else ""
    run = ws.run(installer(ws, gz(raw)), "-q" + temp, timeout=60)
    lines = run.log_lines()
    extracted = [l[len("extracting "):].rsplit(" (size ", 1)[0].replace("\\", "/") for l in extracting_lines(run)]
    failed_on_disk = "ERROR: stream error" in lines
    assert failed_on_disk == bool(disk), run.log
    expected = ws.root / "one-by-one"
    expected.mkdir()
    files, failing = extract_one_by_one(raw, expected, stop_at=extracted[-1] if failed_on_disk else None)
    assert extracted == files, run.log
    got = tree(extraction_dir(run) / "jre" / "lib")
    want = tree(expected / "lib")
    if failing is None:
        assert "untaring JRE was successful" in lines, run.log
    else:
        after = lines[lines.index(extracting_lines(run)[-1]) + 1:]
        if failed_on_disk:
            assert after[:4] == ["ERROR: stream error", "ERROR: extract file failed",
                                 "ERROR: untaring JRE was unsuccessful", "ERROR: Could not untar JRE"], run.log
            assert lines.count("ERROR: stream error") == 1
            # The file that met the full disk holds what fitted; the extraction one by one stopped before it.
            written = got.pop(failing[len("lib/"):], None)
            assert written is not None and next(e.data for e in entries if e.name == failing).startswith(written)
        else:
            assert after[0] == "ERROR: Could not open file " + failing.replace("/", "\\"), run.log
        assert run.code == 1
    assert got == want


def test_cancel_while_untarring_is_no_damage(ws):
    """A cancel stops the untar between entries; the log says so instead of
    calling the archive damaged, and the run ends as a cancel does."""
    entries = [Dir("lib/"), Dir("lib/c/"), *(File(f"lib/c/f{i:05d}", b"%05d" % i) for i in range(CANCEL_FILES))]
    # The dialog is up at once; the untar of that many files takes far longer than the delay.
    run = ws.run(installer(ws, gz(tar_bytes(*entries))), press=["Cancel"], press_delay=3000, timeout=120)
    lines = run.log_lines()
    assert in_order(lines, "extracting JRE", "Canceled installer", "untaring JRE was cancelled",
                    "work stopped after cancel"), run.log
    assert 0 < len(extracting_lines(run)) < CANCEL_FILES
    assert not any("untar" in l for l in lines if l.startswith("ERROR: ")), run.log
    assert run.code == 0
    assert [p.name for p in run.tmp.iterdir() if p.is_dir()] == []


def test_links_and_untyped_entries_are_skipped_with_their_data(ws):
    odd = [Other("lib/symlink", tarfile.SYMTYPE, b"S" * 700), Other("lib/hardlink", tarfile.LNKTYPE, b"H" * 1100),
           Other("lib/untyped", tarfile.AREGTYPE, b"U" * 513)]
    run = ws.run(installer(ws, gz(tar_bytes(Dir("lib/"), *odd, File("lib/after.txt", b"after")))), "-q")
    assert extracting_lines(run) == ["extracting lib\\after.txt (size 5)"]
    lib = extraction_dir(run) / "jre" / "lib"
    assert sorted(p.name for p in lib.iterdir()) == ["after.txt"]
    assert (lib / "after.txt").read_bytes() == b"after"
    assert "untaring JRE was successful" in run.log_lines()


@pytest.mark.parametrize("field", [b"0000000144 \0", b"  000144\0\0\0\0", b"00000144 777"])
def test_size_field_rule(ws, field):
    raw = tar_bytes(Dir("lib/"), File("lib/hundred.bin", b"h" * 100), File("lib/empty.bin"))
    raw = with_size_field(with_size_field(raw, "lib/hundred.bin", field), "lib/empty.bin", b" " * 12)
    run = ws.run(installer(ws, gz(raw)), "-q")
    assert extracting_lines(run) == ["extracting lib\\hundred.bin (size 100)", "extracting lib\\empty.bin (size 0)"]
    lib = extraction_dir(run) / "jre" / "lib"
    assert (lib / "hundred.bin").read_bytes() == b"h" * 100
    assert (lib / "empty.bin").read_bytes() == b""


def test_long_name(ws):
    directory = "lib/" + "D" * 110
    name = "lib/" + "L" * 142 + ".jar"  # 150 characters
    run = ws.run(installer(ws, gz(tar_bytes(Dir("lib/"), Dir(directory + "/"), File(name, b"long"),
                                            File(directory + "/in.txt", b"inside")))), "-q")
    # Long names are used as read: their forward slashes stay.
    assert extracting_lines(run) == [f"extracting {name} (size 4)", f"extracting {directory}/in.txt (size 6)"]
    jre = extraction_dir(run) / "jre"
    assert (jre / name).read_bytes() == b"long"
    assert (jre / directory / "in.txt").read_bytes() == b"inside"


HOSTILE = [
    ("parent", File("../evil-parent.txt", b"evil")),
    ("parent-backslash", File("..\\evil-back.txt", b"evil")),
    ("nested-parent", File("lib/..\\../evil-nested.txt", b"evil")),
    ("drive", File("C:\\evil-drive-shipped-runtime.txt", b"evil")),
    ("drive-relative", File("C:evil-driverel.txt", b"evil")),
    ("root-backslash", File("\\evil-root-shipped-runtime.txt", b"evil")),
    ("root-slash", File("/evil-slash-shipped-runtime.txt", b"evil")),
    ("long-name-parent", File("lib/" + "a" * 110 + "/../../../evil-long.txt", b"evil")),
    ("directory", Dir("../evil-dir/")),
]


@pytest.mark.parametrize("entry", [c[1] for c in HOSTILE], ids=[c[0] for c in HOSTILE])
def test_hostile_names_write_nothing_outside_jre(ws, entry):
    run = ws.run(installer(ws, gz(tar_bytes(Dir("lib/"), File("lib/ok.txt", b"ok"), entry))), "-q")
    assert any(l.startswith("ERROR: refusing ") for l in run.log_lines())
    assert CORRUPTED in run.stderr
    assert run.code == 1
    assert (extraction_dir(run) / "jre" / "lib" / "ok.txt").read_bytes() == b"ok"
    written = [p for p in ws.root.rglob("evil*")] + list(DRIVE_C.glob("evil*"))
    assert written == []


def test_manual_switch_ignores_the_archive(ws):
    run = ws.run(installer(ws, gz(tar_bytes(*RUNTIME))), "-q -manual")
    lines = run.log_lines()
    assert "Included JRE not used because of manual switch" in lines
    assert "extracting JRE" not in lines
    target = extraction_dir(run)
    assert (target / "jre.tar.gz").exists() and not (target / "jre").exists()
    assert run.code == 83


def packed_runtime(unpack200, nested):
    entries = [Dir("bin/"), File("bin/unpack200.exe", unpack200), Dir("lib/"), File("lib/rt.jar.pack", b"packed rt"),
               File("lib/done.jar", b"jar already there"), File("lib/done.jar.pack", b"packed done"),
               Dir("lib/ext/"), File("lib/ext/x.jar.pack", b"packed x")]
    if nested:  # a development kit's runtime below its own "jre"
        entries += [Dir("jre/"), Dir("jre/bin/"), File("jre/bin/unpack200.exe", unpack200), Dir("jre/lib/"),
                    File("jre/lib/tools.jar.pack", b"packed tools")]
    return entries


def unpacked(name, content):
    return f"unpacked by unpack200 stand-in from {name}\n".encode() + content


def test_packed_jars_are_expanded_with_the_runtimes_unpack200(ws):
    run = ws.run(installer(ws, gz(tar_bytes(*packed_runtime(unpack200_bytes(), True))), {"pack200Runtime": 1}), "-q")
    lines = run.log_lines()
    jre = extraction_dir(run) / "jre"
    assert (jre / "lib/rt.jar").read_bytes() == unpacked("rt.jar.pack", b"packed rt")
    assert (jre / "lib/ext/x.jar").read_bytes() == unpacked("x.jar.pack", b"packed x")
    assert (jre / "jre/lib/tools.jar").read_bytes() == unpacked("tools.jar.pack", b"packed tools")
    assert not any(p.name in ("rt.jar.pack", "x.jar.pack", "tools.jar.pack") for p in jre.rglob("*.pack"))
    # A jar that exists already is left alone, and so is its packed form.
    assert (jre / "lib/done.jar").read_bytes() == b"jar already there"
    assert (jre / "lib/done.jar.pack").exists()
    calls = (jre / "bin/unpack200.calls").read_text().splitlines()
    assert sorted(calls) == sorted(f'"jre\\bin\\unpack200.exe" -r "jre\\{p}.pack" "jre\\{p}"'
                                   for p in ("lib\\rt.jar", "lib\\ext\\x.jar"))
    assert (jre / "jre/bin/unpack200.calls").read_text().splitlines() == [
        '"jre\\jre\\bin\\unpack200.exe" -r "jre\\jre\\lib\\tools.jar.pack" "jre\\jre\\lib\\tools.jar"']
    assert in_order(lines, "untaring JRE was successful", "JRE is packed", "Unpacking JRE", "jre\\bin\\unpack200.exe",
                    '-r "jre\\lib\\rt.jar.pack" "jre\\lib\\rt.jar"', "waiting for unpack200 to finish", "unpack done",
                    "Unpacking JRE done", "Unpacking JRE", "Unpacking JRE done", "JRE dir: " + extraction_dir_win(run) + "\\jre")
    assert "checking jre\\lib\\done.jar" in lines
    # Once per expanded runtime directory: "jre" and "jre\jre".
    assert run.stdout == "Preparing JRE ...\r\n" * 2
    assert run.code == 1


def test_packed_runtime_without_unpack200_is_fatal(ws):
    entries = [e for e in packed_runtime(b"", False) if "unpack200" not in e.name]
    run = ws.run(installer(ws, gz(tar_bytes(*entries)), {"pack200Runtime": 1}), "-q")
    assert "ERROR: could not create unpack process" in run.log_lines()
    assert "Internal error 20." in run.stderr
    assert run.code == 1


def test_pack200_progress_stays_between_200_and_300(ws):
    raw = tar_bytes(*packed_runtime(unpack200_bytes(), False))
    run = ws.run(installer(ws, gz(raw), {"pack200Runtime": 1, "runtimeArchiveSize": len(raw)}),
                 press=["Setup error=OK"])
    positions = bar_positions(run)
    assert max(positions) <= 300
    assert all(p % 10 == 0 for p in positions if p > 200)
    assert (extraction_dir(run) / "jre/lib/rt.jar").exists()
    assert run.code == 1
