"""Runtime archives for the shipped-runtime tests, written with Python's
tarfile: well-formed ones, damaged ones and hostile ones (names that climb
out of the target directory)."""
import gzip
import io
import tarfile
from dataclasses import dataclass


@dataclass
class Dir:
    name: str


@dataclass
class File:
    name: str
    data: bytes = b""


@dataclass
class Other:
    """An entry of another type (tarfile.SYMTYPE, LNKTYPE, AREGTYPE ...) carrying data."""
    name: str
    type: bytes
    data: bytes = b""


def tar_bytes(*entries, end=True):
    """GNU format, so names over 100 characters get "L" entries."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT, encoding="cp1252") as tar:
        for entry in entries:
            info = tarfile.TarInfo(entry.name)
            data = b""
            if isinstance(entry, Dir):
                info.type = tarfile.DIRTYPE
            else:
                data = entry.data
                info.size = len(data)
                if isinstance(entry, Other):
                    info.type = entry.type
                    info.linkname = "target"
            tar.addfile(info, io.BytesIO(data))
    raw = buffer.getvalue()
    return raw if end else raw[:header_offset(raw, entries[-1].name) + block_span(entries[-1])]


def block_span(entry):
    """Bytes of one short-named entry: header plus padded data."""
    size = 0 if isinstance(entry, Dir) else len(entry.data)
    return 512 + (size + 511) // 512 * 512


def header_offset(raw, name):
    """Offset of the header block whose name field holds `name`."""
    wanted = name.encode("cp1252")[:100]
    for offset in range(0, len(raw), 512):
        block = raw[offset:offset + 512]
        if block[257:262] == b"ustar" and block[:100].rstrip(b"\0") == wanted:
            return offset
    raise KeyError(name)


def data_offset(raw, name):
    return header_offset(raw, name) + 512


def with_size_field(raw, name, field):
    """The archive with the size field of `name`'s header replaced (12 bytes)."""
    assert len(field) == 12
    at = header_offset(raw, name) + 124
    return raw[:at] + field + raw[at + 12:]


def gz(raw):
    return gzip.compress(raw, mtime=0)


# A runtime-like tree whose files lie two levels down, below the depth the
# launcher's exit routine empties.
RUNTIME = [
    Dir("bin/"), File("bin/java.exe", b"MZ not really java"),
    Dir("bin/client/"), File("bin/client/jvm.dll", b"MZ not really a VM"),
    Dir("lib/"), File("lib/rt.jar", bytes(range(256)) * 300), Dir("lib/ext/"), File("lib/ext/x.jar", b"ext"),
    File("release", b'JAVA_VERSION="1.8.0_302"\n'),
]


def gnu_tar_bytes(workdir, *entries):
    """The entries in this order as GNU tar writes them: each one is laid out
    in a staging directory of its own, so that names may repeat and a name
    may be a file in one entry and a directory in another."""
    import subprocess
    workdir.mkdir(parents=True, exist_ok=True)
    args = []
    for i, entry in enumerate(entries):
        stage = workdir / f"stage{i}"
        path = stage / entry.name.rstrip("/")
        if isinstance(entry, Dir):
            path.mkdir(parents=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(entry.data)
        args += ["-C", str(stage), entry.name.rstrip("/")]
    result = subprocess.run(["tar", "-c", "--format=gnu", "--no-recursion", "--owner=0", "--group=0",
                             "--mtime=@0", "-f", "-", *args], capture_output=True, check=True)
    return result.stdout


def extract_one_by_one(raw, target, stop_at=None):
    """What an untar of one entry after another makes of the archive under
    `target`, read with Python's tarfile: a directory that cannot be made is
    no error, a file that cannot be created ends it (its name is returned).
    With stop_at it ends before the file of that name. Returns (the files
    extracted in order, including the failing one, and the failing name)."""
    import os
    files = []
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:") as tar:
        for member in tar:
            path = os.path.join(target, *member.name.split("/"))
            if member.isdir():
                try:
                    os.mkdir(path)
                except OSError:
                    pass
            elif member.isfile():
                files.append(member.name)
                if member.name == stop_at:
                    return files, member.name
                try:
                    with open(path, "wb") as out:
                        out.write(tar.extractfile(member).read())
                except OSError:
                    return files, member.name
    return files, None


def tree(root):
    """{relative path: bytes, or None for a directory} of everything below root."""
    return {p.relative_to(root).as_posix(): None if p.is_dir() else p.read_bytes() for p in root.rglob("*")}
