"""Round trips through build: the bytes against the documented format and
against inspect --json."""

import os
import random
import struct
import zlib

import pytest

import appended_reader

BINARY = random.Random(7).randbytes(150_000)  # crosses the tool's chunk size


def full_manifest(tmp_path):
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "blob.bin").write_bytes(BINARY)
    (tmp_path / "empty.bin").write_bytes(b"")
    absolute = tmp_path / "abs.txt"
    absolute.write_bytes(b"absolute source\n")
    return {
        "config": {
            "launcherType": 5,
            "2001": "i",
            "minJavaVersion": "1.8",
            "noOwnDialog": True,
            "10201": "*1.8",
            "vmParameters": "-Xmx256m -Dgreeting=Grüße€",
            "99999": "a key the launcher does not know",
            "applicationArguments": "",
            "10005": False,
        },
        "messages": {"1000": "Error", "20016": "Die Datei ist beschädigt 😀", "20013": ""},
        "languages": [
            {"tag": "de", "messages": {"20013": "Installation"}},
            {"tag": "de_CH", "messages": {"20013": "Installation (CH)", "1000": "Fehler"}},
            {"tag": "", "messages": {}},
        ],
        "files": [
            {"source": "data/blob.bin", "name": "fvnruntime.jar"},
            {"source": "empty.bin", "name": "sub/empty.bin"},
            {"sourceText": "ä inline\n", "name": "sub\\fvnparams.conf"},
            {"source": str(absolute)},
        ],
    }


EXPECTED_CONFIG = [
    (107, b"5"), (2001, b"i"), (126, b"1.8"), (155, b"1"), (10201, b"*1.8"),
    (123, "-Xmx256m -Dgreeting=Grüße€".encode("cp1252")), (99999, b"a key the launcher does not know"),
    (124, b""), (10005, b"0"),
    (2002, b"4"), (2003, b"fvnruntime.jar;sub\\empty.bin;sub\\fvnparams.conf;abs.txt;"),
]
# The manifest's messages as given (an empty one stays empty), then the defaults of the others.
EXPECTED_MESSAGES = appended_reader.with_defaults(
    [(1000, "Error"), (20016, "Die Datei ist beschädigt 😀"), (20013, "")])
EXPECTED_LANGUAGES = [("de", [(20013, "Installation")]),
                      ("de_CH", [(20013, "Installation (CH)"), (1000, "Fehler")]), ("", [])]
EXPECTED_FILES = [BINARY, b"", "ä inline\n".encode(), b"absolute source\n"]
EXPECTED_NAMES = ["fvnruntime.jar", "sub\\empty.bin", "sub\\fvnparams.conf", "abs.txt"]


def test_bytes_follow_the_documented_format(packer, launcher, format_doc, tmp_path):
    data = packer.build_ok(full_manifest(tmp_path)).read_bytes()
    inst = appended_reader.parse(data, format_doc.scramble_key)
    bare = launcher.read_bytes()
    # The image is copied as it is, but for its PE checksum (see test_signing.py)
    # and the pointer to the linker's symbol table, which is not copied.
    assert (appended_reader.without_rewritten_fields(data)[:inst.start]
            == appended_reader.without_rewritten_fields(bare)[:appended_reader.image_end(bare)])
    assert (inst.flag, inst.covered) == (1, len(data) - inst.start - 20)
    assert inst.checksum == zlib.crc32(data[inst.start + 20:])
    assert inst.config == EXPECTED_CONFIG
    assert inst.messages == EXPECTED_MESSAGES
    assert inst.languages == EXPECTED_LANGUAGES
    assert inst.files == EXPECTED_FILES
    raw_first = data[inst.offsets["file"][0][1]:][:len(BINARY)]
    assert raw_first != BINARY and bytes(b ^ 0x8D for b in raw_first) == BINARY


def test_inspect_reports_every_field(packer, format_doc, tmp_path):
    path = packer.build_ok(full_manifest(tmp_path))
    data = path.read_bytes()
    inst = appended_reader.parse(data, format_doc.scramble_key)
    code, report, stderr = packer.inspect(path)
    assert (code, report["intact"], report["problems"], stderr) == (0, True, [], "")
    assert report["fileSize"] == len(data)
    assert report["appendedDataOffset"] == inst.start
    assert report["header"] == {
        "offset": inst.start, "magic": "0xE8E413D5", "checksumFlag": 1, "checksum": inst.checksum,
        "coveredLength": inst.covered, "computedChecksum": inst.checksum, "checksumMatches": True}
    assert [(c["key"], c["alias"], c["value"]) for c in report["config"]] == [
        (k, format_doc.aliases.get(k), v.decode("cp1252")) for k, v in EXPECTED_CONFIG]
    assert report["config"][0]["offset"] == inst.offsets["config"] + 4
    assert [(m["key"], m["text"]) for m in report["messages"]] == EXPECTED_MESSAGES
    assert [(s["tag"], [(m["key"], m["text"]) for m in s["messages"]]) for s in report["languages"]] == \
        EXPECTED_LANGUAGES
    assert report["fileAreaOffset"] == inst.offsets["files"]
    assert report["files"] == [
        {"index": i, "name": EXPECTED_NAMES[i], "size": len(EXPECTED_FILES[i]), "sizeOffset": size_at,
         "dataOffset": data_at, "extracted": True}
        for i, (size_at, data_at) in enumerate(inst.offsets["file"])]


def test_inspect_text_lists_keys_messages_and_files(packer, tmp_path):
    path = packer.build_ok(full_manifest(tmp_path))
    result = packer.run("inspect", path)
    assert result.returncode == 0
    for expected in ('107 launcherType = "5"', '99999 = "a key', '20016 = "Die Datei ist beschädigt 😀"',
                     '"de_CH" (2 messages)', '"fvnruntime.jar": 150000 bytes', "matches", "intact"):
        assert expected in result.stdout


@pytest.mark.parametrize("variant", ["junk", "packed"])
def test_anything_behind_the_last_section_is_trimmed(packer, junk_launcher, variant, tmp_path):
    manifest = full_manifest(tmp_path)
    reference = packer.build_ok(manifest, "reference.exe").read_bytes()
    source = junk_launcher if variant == "junk" else packer.workdir / "reference.exe"
    assert packer.build_ok(manifest, "again.exe", launcher=source).read_bytes() == reference


def test_checksum_off_stores_flag_and_checksum_zero(packer, format_doc):
    path = packer.build_ok({"checksum": False, "messages": {"1000": "x"}, "files": [{"sourceText": "y", "name": "y"}]})
    inst = appended_reader.parse(path.read_bytes(), format_doc.scramble_key)
    assert (inst.flag, inst.checksum) == (0, 0)
    code, report, _ = packer.inspect(path)
    assert code == 0
    assert report["header"]["checksumMatches"] is None


def test_empty_manifest_writes_the_installer_kind_and_the_default_messages(packer, launcher, format_doc):
    data = packer.build_ok({}).read_bytes()
    inst = appended_reader.parse(data, format_doc.scramble_key)
    defaults = appended_reader.with_defaults([])
    assert (inst.config, inst.messages, inst.languages, inst.files) == ([(2001, b"i")], defaults, [], [])
    messages = b"".join(struct.pack("<ii", k, len(t.encode("utf-16-le"))) + t.encode("utf-16-le")
                        for k, t in defaults)
    body = struct.pack("<iii", 1, 2001, 1) + b"i" + struct.pack("<i", len(defaults)) + messages + struct.pack("<i", 0)
    assert data[inst.start + 20:] == body
    assert inst.checksum == zlib.crc32(body)


@pytest.mark.parametrize("kind, stored", [("i", b"i"), ("e", b"e"), ("", b""), ("launcher", b"launcher")])
def test_an_explicit_product_kind_stays(packer, format_doc, kind, stored):
    path = packer.build_ok({"config": {"productKind": kind}})
    assert appended_reader.parse(path.read_bytes(), format_doc.scramble_key).config == [(2001, stored)]


THREE_FILES = [{"sourceText": "A", "name": "a"}, {"sourceText": "B", "name": "sub/b"}, {"sourceText": "C", "name": "c"}]
GENERATED_NAMES = (2003, b"a;sub\\b;c;")


def kept(files, first_kept):
    """The files from index first_kept on marked as data that stays in the installer."""
    return [dict(f, **({"extract": False} if i >= first_kept else {})) for i, f in enumerate(files)]


KIND = (2001, b"i")


@pytest.mark.parametrize("extra, files, config, extracted", [
    ({}, THREE_FILES, [KIND, (2002, b"3"), GENERATED_NAMES], [True] * 3),
    ({"config": {"2002": "1"}}, kept(THREE_FILES, 1), [(2002, b"1"), KIND, GENERATED_NAMES], [True, False, False]),
    ({"config": {"fileNames": "a;sub\\b;", "107": 5}}, kept(THREE_FILES, 2),
     [(2003, b"a;sub\\b;"), (107, b"5"), KIND, (2002, b"2")], [True, True, False]),
    ({"extractCount": 2}, kept(THREE_FILES, 2), [KIND, (2002, b"2"), GENERATED_NAMES], [True, True, False]),
    ({}, kept(THREE_FILES, 2), [KIND, (2002, b"2"), GENERATED_NAMES], [True, True, False]),
    ({"extractCount": 0, "config": {"2003": ""}}, kept(THREE_FILES, 0), [(2003, b""), KIND, (2002, b"0")],
     [False] * 3),
    ({"config": {"2002": "7"}}, THREE_FILES, [(2002, b"7"), KIND, GENERATED_NAMES], [True] * 3),
    ({}, [], [KIND], []),
    ({"extractCount": 0}, [], [KIND, (2002, b"0")], []),
], ids=["generated", "explicit-count", "explicit-names", "extractCount", "kept-data", "none-extracted",
        "count-beyond-the-names", "no-files", "count-without-files"])
def test_file_keys_are_generated_unless_given(packer, format_doc, extra, files, config, extracted):
    path = packer.build_ok({**extra, "files": files})
    inst = appended_reader.parse(path.read_bytes(), format_doc.scramble_key)
    assert inst.config == config
    assert inst.files == [f["sourceText"].encode() for f in files]
    _, report, _ = packer.inspect(path)
    assert [f["extracted"] for f in report["files"]] == extracted


@pytest.mark.parametrize("value, stored", [
    (5, b"5"), (-3, b"-3"), (True, b"1"), (False, b"0"), ("", b""),
    ("Grüße € – ‰ Ÿ", "Grüße € – ‰ Ÿ".encode("cp1252")),
])
def test_config_values_are_stored_as_windows_1252_text(packer, format_doc, value, stored):
    path = packer.build_ok({"config": {"mainClass": value}})
    assert appended_reader.parse(path.read_bytes(), format_doc.scramble_key).config == [(122, stored), KIND]


@pytest.mark.parametrize("section, key, value", [
    ("config", "123", "x" * 5999),
    ("config", "123", "€" * 5999),
    ("config", "applicationArguments", "a" * 2000),
    ("messages", "1000", "😀" * 2999 + "x"),  # 5,999 UTF-16 units
], ids=["ascii", "euro-signs", "application-arguments", "surrogate-pairs"])
def test_values_at_the_limit_are_accepted(packer, format_doc, section, key, value):
    path = packer.build_ok({section: {key: value}})
    inst = appended_reader.parse(path.read_bytes(), format_doc.scramble_key)
    stored = inst.config[0][1].decode("cp1252") if section == "config" else inst.messages[0][1]
    assert stored == value


# Close to the rules for device names, trailing dots and lengths, but allowed.
ALLOWED_NAMES = ["CONSOLE.txt", "com10", "COM0.txt", "lpt.txt", "nul_x", "x.y.z", ".hidden", "a" * 255,
                 "sub\\con_dir.txt", "auxiliary\\x"]


@pytest.mark.parametrize("name", ALLOWED_NAMES, ids=range(len(ALLOWED_NAMES)))
def test_names_near_the_windows_rules_are_accepted(packer, format_doc, name):
    inst = appended_reader.parse(packer.build_ok({"files": [{"sourceText": "x", "name": name}]}).read_bytes(),
                                 format_doc.scramble_key)
    assert dict(inst.config)[2003] == (name + ";").encode()


def test_output_replaces_an_existing_file(packer):
    (packer.workdir / "out.exe").write_bytes(b"old installer")
    path = packer.build_ok({"messages": {"1000": "new"}})
    assert path.read_bytes() != b"old installer"
    assert sorted(os.listdir(packer.workdir)) == ["manifest.json", "out.exe"]


def test_summary_line_unless_quiet(packer):
    loud = packer.build({"files": [{"sourceText": "x", "name": "x"}]}, quiet=False)
    assert loud.returncode == 0
    assert "out.exe" in loud.stdout and "1 files" in loud.stdout and loud.stderr == ""
    quiet = packer.build({"files": [{"sourceText": "x", "name": "x"}]}, quiet=True)
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")


def test_docs_alias_table_matches_the_tool(packer, format_doc):
    assert len(format_doc.aliases) > 40
    # Each key holds its number, but the file-name list, which would name a file that is not there.
    values = {key: "" if key == 2003 else str(key) for key in format_doc.aliases}
    by_alias = packer.build_ok({"config": {format_doc.aliases[key]: value for key, value in values.items()}})
    _, report, _ = packer.inspect(by_alias)
    assert [(c["key"], c["alias"], c["value"]) for c in report["config"]] == [
        (key, format_doc.aliases[key], value) for key, value in values.items()]
    # Every key of the documented ranges by number: the tool knows no alias the table lacks.
    numbers = [*range(100, 170), *range(2000, 2004), *range(10000, 10210)]
    by_number = packer.build_ok({"config": {str(k): "" for k in numbers}})
    _, report, _ = packer.inspect(by_number)
    assert {c["key"]: c["alias"] for c in report["config"]} == {k: format_doc.aliases.get(k) for k in numbers}


def test_docs_state_the_scramble_key(format_doc):
    assert format_doc.scramble_key == 0x8D
