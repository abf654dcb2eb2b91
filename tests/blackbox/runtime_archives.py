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
