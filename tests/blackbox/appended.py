"""Writes appended data byte by byte, independently of the packer, so tests
can build installers the packer refuses to write (damaged, hostile)."""
import struct
import zlib

MAGIC = 0xE8E413D5
SCRAMBLE_KEY = 0x8D


def image_end(exe: bytes) -> int:
    """Where the appended data starts: the end of the last section."""
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    sections, optional = struct.unpack_from("<H", exe, pe + 6)[0], struct.unpack_from("<H", exe, pe + 20)[0]
    last = pe + 24 + optional + 40 * (sections - 1)
    size, offset = struct.unpack_from("<II", exe, last + 16)
    return offset + size


def text(value: bytes) -> bytes:
    return struct.pack("<i", len(value)) + value


def entries(items, encode) -> bytes:
    return struct.pack("<i", len(items)) + b"".join(struct.pack("<i", k) + text(encode(v)) for k, v in items)


def body(config=(), messages=(), languages=(), files=()) -> bytes:
    """config/messages: (key, value) pairs; languages: (tag, [(key, text)]); files: bytes contents."""
    out = entries(config, lambda v: v.encode("cp1252"))
    out += entries(messages, lambda v: v.encode("utf-16-le"))
    out += struct.pack("<i", len(languages))
    for tag, items in languages:
        out += text(tag.encode()) + entries(items, lambda v: v.encode("utf-16-le"))
    for content in files:
        out += struct.pack("<q", len(content)) + bytes(b ^ SCRAMBLE_KEY for b in content)
    return out


def header(payload: bytes, checksum=True, magic=MAGIC) -> bytes:
    crc = zlib.crc32(payload) if checksum else 0
    return struct.pack("<IiIq", magic, 1 if checksum else 0, crc, len(payload))


def installer(launcher: bytes, payload: bytes, **header_args) -> bytes:
    return launcher[:image_end(launcher)] + header(payload, **header_args) + payload
