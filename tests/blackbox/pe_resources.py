"""Reading the launcher's resources with pefile: one resource's bytes, and
the name-or-ordinal fields of dialog templates."""
import struct


def resource(pe, type_id, name_id):
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id == type_id:
            for n in t.directory.entries:
                if n.id == name_id:
                    lang = n.directory.entries[0]
                    return pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return None


def read_sz_or_ord(data, pos):
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0]:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2
