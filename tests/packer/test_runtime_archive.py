"""The manifest's "runtime" directory packed into the embedded jre.tar.gz:
the tar bytes against the documented layout, GNU tar and Python's tarfile,
and the directories the launcher could not unpack."""

import gzip
import io
import os
import subprocess
import tarfile

import pytest

import appended_reader

LONG_DIR = "d" * 60 + "/" + "e" * 70  # 131 bytes, a GNU long name
BIG = os.urandom(200_000)  # crosses the tool's chunk size


def make_runtime(root):
    """A small runtime-like tree; returns {archive path: content} of its files."""
    files = {
        "bin/java.exe": b"MZ java",
        "bin/client/jvm.dll": b"MZ jvm",
        "lib/rt.jar": BIG,
        "lib/ext/empty.jar": b"",
        "lib/caf\u00e9.properties": b"cp1252 name",
        LONG_DIR + "/f.txt": b"deep",
    }
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "include").mkdir()  # an empty directory is kept
    return files


def embedded(exe, format_doc, name="jre.tar.gz"):
    inst = appended_reader.parse(exe.read_bytes(), format_doc.scramble_key)
    config = dict(inst.config)
    names = config[2003].decode("cp1252").split(";")[:-1]
    return inst, config, inst.files[names.index(name)]


def raw_entries(tar_bytes):
    """(name bytes, type, size) of every header block, read by the documented layout."""
    entries, pos = [], 0
    while pos + 512 <= len(tar_bytes):
        block = tar_bytes[pos:pos + 512]
        if block[257:262] != b"ustar":
            break
        size = int(block[124:136].rstrip(b"\0 ") or b"0", 8)
        name = block[:100].split(b"\0", 1)[0]
        entries.append((name, chr(block[156]), size))
        data = tar_bytes[pos + 512:pos + 512 + size]
        if chr(block[156]) == "L":
            entries[-1] = (data, "L", size)
        pos += 512 + (size + 511) // 512 * 512
    return entries, tar_bytes[pos:]


def test_runtime_directory_becomes_the_embedded_archive(packer, format_doc, tmp_path):
    files = make_runtime(tmp_path / "jre-win32")
    exe = packer.build_ok({"config": {"107": "5"}, "files": [{"sourceText": "params", "name": "fvnparams.conf"}],
                           "runtime": {"directory": "jre-win32"}})
    inst, config, archive = embedded(exe, format_doc)
    assert config[2003] == b"fvnparams.conf;jre.tar.gz;"
    assert config[2002] == b"2"
    tar_bytes = gzip.decompress(archive)
    assert config[151] == str(len(tar_bytes)).encode()

    with tarfile.open(fileobj=io.BytesIO(archive), encoding="cp1252") as tar:
        members = {m.name: m for m in tar.getmembers()}
        for name, content in files.items():
            assert tar.extractfile(members[name]).read() == content
        assert members["include"].isdir()
    listing = subprocess.run(["tar", "tzf", "-"], input=archive, capture_output=True, check=True).stdout
    assert (LONG_DIR + "/f.txt").encode() in listing.splitlines()

    entries, rest = raw_entries(tar_bytes)
    names = [n for n, t, _ in entries if t != "L"]
    # Directories come before what they hold, so the launcher can create them first.
    for i, name in enumerate(names):
        if b"/" in name.rstrip(b"/"):
            parent = name.rstrip(b"/").rsplit(b"/", 1)[0] + b"/"
            assert parent in names[:i], name
    assert b"lib/caf\xe9.properties" in names  # Windows-1252 bytes, as the launcher's file functions take them
    long_names = [(n, s) for n, t, s in entries if t == "L"]
    assert {n.rstrip(b"\0") for n, _ in long_names} == {LONG_DIR.encode() + b"/", LONG_DIR.encode() + b"/f.txt"}
    assert all(n.endswith(b"\0") and s == len(n) for n, s in long_names)
    assert rest == b"\0" * 1024


def test_large_files_are_spread_among_the_small_ones_after_all_directories(packer, format_doc, tmp_path):
    root = tmp_path / "rt"
    large = [f"lib/big{i}.jar" for i in range(3)]
    small = [f"lib/m{d}/c{i:02}.class" for d in range(3) for i in range(10)]
    for name in large + small:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(b"x" * (300_000 if name in large else 20_000))
    _, _, archive = embedded(packer.build_ok({"runtime": {"directory": "rt"}}), format_doc)
    entries, _ = raw_entries(gzip.decompress(archive))
    names = [n.decode() for n, t, _ in entries]
    directories = [n for n in names if n.endswith("/")]
    files = names[len(directories):]
    assert directories == ["lib/", "lib/m0/", "lib/m1/", "lib/m2/"]
    assert [n for n in files if n in large] == large and [n for n in files if n in small] == small
    # 30 small files of 20 kB against three of 300 kB: a large file comes
    # whenever the small ones are ahead in their share of bytes.
    assert [files.index(n) for n in large] == [1, 12, 23]


def test_given_archive_size_is_kept_and_output_is_reproducible(packer, format_doc, tmp_path):
    make_runtime(tmp_path / "rt")
    first = packer.build_ok({"config": {"runtimeArchiveSize": "12345"}, "runtime": {"directory": str(tmp_path / "rt")}},
                            output="a.exe")
    second = packer.build_ok({"config": {"runtimeArchiveSize": "12345"}, "runtime": {"directory": "rt"}},
                             output="b.exe")
    _, config, _ = embedded(first, format_doc)
    assert config[151] == b"12345"
    assert first.read_bytes() == second.read_bytes()


def test_summary_names_the_runtime(packer, tmp_path):
    make_runtime(tmp_path / "rt")
    result = packer.build({"runtime": {"directory": "rt"}}, quiet=False)
    assert result.returncode == 0, result.stderr
    assert "packed runtime" in result.stdout and "6 files" in result.stdout


def symlinked(root):
    (root / "lib").mkdir(parents=True)
    (root / "lib" / "a.jar").write_bytes(b"a")
    (root / "lib" / "b.jar").symlink_to("a.jar")


def named(name):
    def make(root):
        root.mkdir()
        (root / name).write_bytes(b"x")
    return make


def case_twins(root):
    named("Rt.jar")(root)
    (root / "rt.jar").write_bytes(b"y")


def accented_twins(root):
    named("\u00c9t\u00e9.txt")(root)  # Windows folds the letters of its code page, not only ASCII
    (root / "\u00e9t\u00c9.txt").write_bytes(b"y")


def device_directory(root):
    (root / "COM1").mkdir(parents=True)
    (root / "COM1" / "x.txt").write_bytes(b"x")


def only_directories(root):
    (root / "bin" / "client").mkdir(parents=True)


def huge_file(root):
    root.mkdir()
    with open(root / "huge.jar", "wb") as f:
        f.truncate(2 ** 31)  # sparse: costs no disk


def fifo(root):
    root.mkdir()
    os.mkfifo(root / "pipe")


RUNTIME_ERRORS = [
    ("missing", None, {"directory": "rt"}, ["\"runtime\" directory", "rt"]),
    ("a-file", lambda root: root.write_bytes(b"x"), {"directory": "rt"}, ["is not a directory"]),
    ("no-files", only_directories, {"directory": "rt"}, ["holds no file"]),
    ("symlink", symlinked, {"directory": "rt"}, ["b.jar", "symbolic link"]),
    ("fifo", fifo, {"directory": "rt"}, ["pipe", "neither a file nor a directory"]),
    ("not-cp1252", named("\u65e5\u672c.txt"), {"directory": "rt"}, ["Windows-1252"]),
    ("backslash", named("a\\b.txt"), {"directory": "rt"}, ["Windows file names cannot hold"]),
    ("colon", named("a:b.txt"), {"directory": "rt"}, ["Windows file names cannot hold"]),
    ("case-twins", case_twins, {"directory": "rt"}, ["only in case"]),
    ("accented-case-twins", accented_twins, {"directory": "rt"}, ["only in case"]),
    ("device-name", named("aux.txt"), {"directory": "rt"}, ["aux.txt", "device name"]),
    ("device-directory", device_directory, {"directory": "rt"}, ["COM1", "device name"]),
    ("trailing-dot", named("x."), {"directory": "rt"}, ["x.", "a dot"]),
    ("trailing-blank", named("x "), {"directory": "rt"}, ["a blank"]),
    ("2-GiB", huge_file, {"directory": "rt"}, ["huge.jar", "2 GiB"]),
    ("no-directory-field", only_directories, {}, ["missing \"directory\""]),
    ("unknown-field", only_directories, {"directory": "rt", "level": 9}, ["unknown field \"level\""]),
]


@pytest.mark.parametrize("make, runtime, expected", [c[1:] for c in RUNTIME_ERRORS], ids=[c[0] for c in RUNTIME_ERRORS])
def test_directories_the_launcher_could_not_unpack_are_refused(packer, tmp_path, make, runtime, expected):
    if make:
        make(tmp_path / "rt")
    result = packer.build({"runtime": runtime})
    assert result.returncode == 1
    assert "manifest.json" in result.stderr
    for text in expected:
        assert text in result.stderr
    assert not list(tmp_path.glob("out.exe*"))


def test_name_clash_with_listed_file_is_refused(packer, tmp_path):
    make_runtime(tmp_path / "rt")
    result = packer.build({"files": [{"sourceText": "x", "name": "JRE.tar.gz"}], "runtime": {"directory": "rt"}})
    assert result.returncode == 1
    assert "files[0] already has the name \"jre.tar.gz\"" in result.stderr


def test_failed_build_leaves_no_scratch_archive(packer, tmp_path):
    make_runtime(tmp_path / "rt")
    # The launcher is not a PE file, so the build fails after the archive was written.
    bad_launcher = tmp_path / "bad.exe"
    bad_launcher.write_bytes(b"not a program")
    result = packer.build({"runtime": {"directory": "rt"}}, launcher=bad_launcher)
    assert result.returncode == 1
    assert not [p for p in tmp_path.iterdir() if ".jre." in p.name or p.name.startswith("out.exe")]
