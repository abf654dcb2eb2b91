"""An independent reader of installers, written from docs/format.md, so the
tests check the packer's bytes against the documented format rather than
against the packer's own reader."""

import re
import struct
import zlib
from dataclasses import dataclass, field
from pathlib import Path

DOC = Path(__file__).resolve().parents[2] / "docs" / "format.md"
MAGIC = 0xE8E413D5
HEADER_SIZE = 20


def pe_checksum_offset(data):
    """Offset of the optional header's CheckSum field."""
    return struct.unpack_from("<I", data, 0x3C)[0] + 4 + 20 + 64


def without_pe_checksum(data):
    at = pe_checksum_offset(data)
    return data[:at] + b"\0\0\0\0" + data[at + 4:]


def without_rewritten_fields(data):
    """The image with the fields packing rewrites zeroed: the CheckSum and the COFF
    symbol table's PointerToSymbolTable and NumberOfSymbols (the security entry
    too, but an unsigned launcher has none)."""
    at = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 8
    data = without_pe_checksum(data)
    return data[:at] + bytes(8) + data[at + 8:]


@dataclass
class FormatDoc:
    scramble_key: int
    aliases: dict  # key number -> alias name

    @staticmethod
    def load():
        text = DOC.read_text(encoding="utf-8")
        key = re.search(r"^Scramble key: 0x([0-9A-Fa-f]{2})$", text, re.M)
        table = text.split("### Aliases", 1)[1].split("\n## ", 1)[0]
        aliases = {int(k): name for k, name in re.findall(r"^\| (\d+) \| ([a-z][A-Za-z0-9]*) \|", table, re.M)}
        return FormatDoc(int(key.group(1), 16), aliases)


MESSAGES_DOC = DOC.with_name("messages.md")


@dataclass
class DocumentedMessage:
    key: int
    where: str
    placeholders: str
    default: str


def documented_messages():
    """The rows of the message table in docs/messages.md, in order."""
    rows = re.findall(r"^\| (\d+) \| (.+?) \| (.+?) \| `(.*)` \|$", MESSAGES_DOC.read_text(encoding="utf-8"), re.M)
    return [DocumentedMessage(int(k), where, placeholders, default) for k, where, placeholders, default in rows]


def with_defaults(messages):
    """(key, text) pairs as the packer writes them: those given, then the default of every other documented id."""
    given = {k for k, _ in messages}
    return list(messages) + [(m.key, m.default) for m in documented_messages() if m.key not in given]


def image_end(data):
    """Offset behind the raw data of the last section-table entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    last = pe + 4 + 20 + optional_size + (sections - 1) * 40
    raw_size, raw_pointer = struct.unpack_from("<II", data, last + 16)
    return raw_pointer + raw_size


@dataclass
class Installer:
    start: int
    flag: int
    checksum: int
    covered: int
    config: list = field(default_factory=list)      # (key, raw bytes)
    messages: list = field(default_factory=list)    # (key, str)
    languages: list = field(default_factory=list)   # (tag, [(key, str)])
    files: list = field(default_factory=list)       # unscrambled contents
    offsets: dict = field(default_factory=dict)     # where each part starts

    def computed_checksum(self, data):
        return zlib.crc32(data[self.start + HEADER_SIZE:self.start + HEADER_SIZE + self.covered])


class _Cursor:
    def __init__(self, data, pos):
        self.data, self.pos = data, pos

    def take(self, fmt):
        value = struct.unpack_from(fmt, self.data, self.pos)[0]
        self.pos += struct.calcsize(fmt)
        return value

    def raw(self, n):
        assert 0 <= n <= len(self.data) - self.pos, "length runs past the end"
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def entries(self):
        count = self.take("<i")
        return [(self.take("<i"), self.raw(self.take("<i"))) for _ in range(count)]


def parse(data, scramble_key):
    start = image_end(data)
    magic, flag, checksum, covered = struct.unpack_from("<IiIq", data, start)
    assert magic == MAGIC
    c = _Cursor(data, start + HEADER_SIZE)
    inst = Installer(start, flag, checksum, covered)
    inst.offsets["config"] = c.pos
    inst.config = c.entries()
    inst.offsets["messages"] = c.pos
    inst.messages = [(k, v.decode("utf-16-le")) for k, v in c.entries()]
    inst.offsets["languages"] = c.pos
    for _ in range(c.take("<i")):
        tag = c.raw(c.take("<i")).decode("ascii")
        inst.languages.append((tag, [(k, v.decode("utf-16-le")) for k, v in c.entries()]))
    inst.offsets["files"] = c.pos
    inst.offsets["file"] = []
    while c.pos < len(data):
        size_offset = c.pos
        content = c.raw(c.take("<q"))
        inst.offsets["file"].append((size_offset, size_offset + 8))
        inst.files.append(bytes(b ^ scramble_key for b in content))
    return inst
