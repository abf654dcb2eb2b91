"""The packer's default messages and its check of the messages the launcher
formats printf-style, against docs/messages.md and against the ids the
launcher reads (src/common/ConfigKeys.h, the launcher's sources and the
table of formatted messages in src/common/MessageFormats.h)."""

import json
import os
import re
from pathlib import Path

import pytest

import appended_reader

REPO = Path(__file__).resolve().parents[2]


def launcher_message_ids():
    """Name -> id of the Msg constants, and the names the launcher's sources use."""
    keys = (REPO / "src/common/ConfigKeys.h").read_text()
    block = keys.split("namespace Msg {", 1)[1].split("}", 1)[0]
    ids = {name: int(value) for name, value in re.findall(r"constexpr int (\w+) = (\d+);", block)}
    used = set()
    for path in (REPO / "src/c/windows").rglob("*.[ch]*"):
        used |= set(re.findall(r"\bMsg::(\w+)", path.read_text(encoding="utf-8", errors="replace")))
    return ids, used


def formatted_messages():
    """Id -> argument letters of the printf-formatted messages."""
    ids, _ = launcher_message_ids()
    text = (REPO / "src/common/MessageFormats.h").read_text()
    table = text.split("formatted[] = {", 1)[1].split("};", 1)[0]
    return {ids[name]: letters for name, letters in re.findall(r'\{Msg::(\w+), "(\w+)"\}', table)}


def test_table_covers_every_message_the_launcher_reads():
    ids, used = launcher_message_ids()
    assert used == set(ids), "a Msg constant is unused, or the sources use one ConfigKeys.h lacks"
    documented = [m.key for m in appended_reader.documented_messages()]
    assert documented == sorted(ids.values())


def test_table_matches_the_packers_defaults(packer):
    _, report, _ = packer.inspect(packer.build_ok({}))
    assert [(m["key"], m["text"]) for m in report["messages"]] == \
        [(m.key, m.default) for m in appended_reader.documented_messages()]


def test_table_states_each_messages_placeholders():
    formatted = formatted_messages()
    assert sorted(formatted) == [20005, 20006, 20008]
    kinds = {"S": "%S", "ffff": "four numbers"}
    for m in appended_reader.documented_messages():
        if m.key in formatted:
            assert m.placeholders.startswith("printf: ") and kinds[formatted[m.key]] in m.placeholders, m
        else:
            assert "printf" not in m.placeholders and "%" not in m.default, m
            assert ("`{0}`" in m.placeholders) == ("{0}" in m.default), m
    # The width is named in fixed words only in the two wordings per width.
    assert sorted(m.key for m in appended_reader.documented_messages() if "64-bit" in m.default) == [1018, 1020]
    assert sorted(m.key for m in appended_reader.documented_messages() if "32-bit" in m.default) == [1017, 1019]


def test_manifest_texts_replace_defaults_and_a_config_value_keeps_its_id(packer, format_doc):
    path = packer.build_ok({"config": {"1000": "Caption from config"},
                            "messages": {"20013": "Acme Setup", "20012": ""},
                            "languages": [{"tag": "de", "messages": {"20012": "Abbrechen"}}]})
    inst = appended_reader.parse(path.read_bytes(), format_doc.scramble_key)
    messages = dict(inst.messages)
    assert inst.messages[:2] == [(20013, "Acme Setup"), (20012, "")]
    assert 1000 not in messages  # the launcher reads the configuration value instead
    assert messages[20007] == "Preparing the installation. Please wait..."
    assert inst.languages == [("de", [(20012, "Abbrechen")])]


FITTING = [
    ("20008", "%.2f MB of %.2f MB (%.1f%%) at %.1f kb/s"),
    ("20008", "%f%e%E%G"),
    ("20008", "%-+ #010.2f %g %5g %.g 100%%"),
    ("20005", "Needs %S bits"),
    ("20006", "%-5.1S"),
    ("1016", "100% sure: no {0}-bit %s runtime"),  # not formatted printf-style: any "%" is text
]


@pytest.mark.parametrize("key, text", FITTING, ids=range(len(FITTING)))
def test_fitting_conversions_are_accepted(packer, format_doc, key, text):
    path = packer.build_ok({"messages": {key: text}})
    assert appended_reader.parse(path.read_bytes(), format_doc.scramble_key).messages[0] == (int(key), text)


RULE = "write a percent sign as %%"
REFUSED = [
    ("wide-string", "20008", "%s MB of %f MB (%f) at %f", ['"%s" at position 0', "another kind", "number"]),
    ("integer", "20008", "%f %f %d %f", ['"%d" at position 6', "another kind"]),
    ("too-few", "20008", "%.2f MB", ["too few conversions", "exactly 4 arguments"]),
    ("too-many", "20008", "%f %f %f %f %f", ['"%f" at position 12', "one conversion too many"]),
    ("lone-percent", "20008", "%f %f %f %f 100%", ['"%" at position 15', "not an allowed conversion"]),
    ("length-modifier", "20008", "%lf %f %f %f", ['"%l" at position 0', "not an allowed"]),
    ("star-width", "20005", "%*S", ['"%*S" at position 0', "not an allowed"]),
    ("three-digit-width", "20005", "%100S", ['"%100S"', "not an allowed"]),
    ("positional", "20006", "%1$S", ['"%1$S" at position 0', "not an allowed"]),
    ("number-for-text", "20006", "%f-bit", ['"%f" at position 0', "another kind", "exactly 1 argument,", "text"]),
    ("none", "20006", "No runtime: locate one.", ["too few conversions"]),
    ("two-texts", "20005", "%S and %S", ['"%S" at position 7', "one conversion too many"]),
]


@pytest.mark.parametrize("where", ["messages", "language"])
@pytest.mark.parametrize("key, text, expected", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_conversions_that_do_not_fit_are_refused(packer, where, key, text, expected):
    manifest = ({"messages": {key: text}} if where == "messages" else
                {"languages": [{"tag": "fr", "messages": {key: text}}]})
    result = packer.build(manifest)
    assert result.returncode == 1
    culprit = f"messages key {key}" if where == "messages" else f'languages[0] ("fr") messages key {key}'
    quoted = text.replace("\\", "\\\\").replace('"', '\\"')
    assert f'manifest.json: {culprit} "{quoted}": ' in result.stderr
    for fragment in [*expected, RULE]:
        assert fragment in result.stderr
    assert sorted(set(os.listdir(packer.workdir)) - {"manifest.json"}) == []


def test_the_readmes_minimal_manifest_gives_every_message(packer, format_doc):
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    manifest = json.loads(readme.split("A minimal manifest", 1)[1].split("```json\n", 1)[1].split("```", 1)[0])
    for entry in manifest["files"]:
        (packer.workdir / entry["source"]).write_text("x")
    inst = appended_reader.parse(packer.build_ok(manifest).read_bytes(), format_doc.scramble_key)
    assert inst.messages == appended_reader.with_defaults([])
    assert dict(inst.config)[2003] == b"fvnruntime.jar;fvnparams.conf;"
