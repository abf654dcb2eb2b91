"""The manifest's JSON Schema (docs/manifest.schema.json) read by Debian's
jsonschema: it accepts the samples, the documented example and every
manifest the packer tests pack (conftest's build_ok checks each one), it
knows the documented aliases, and it rejects wrong manifests the way the
packer does."""

import json
import re
from pathlib import Path

import pytest

import appended_reader
import manifest_schema

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = sorted(ROOT.glob("samples/*/manifest.json"))


@pytest.mark.parametrize("path", SAMPLES, ids=[p.parent.name for p in SAMPLES])
def test_sample_manifests_are_valid_and_pack(packer, path):
    manifest = json.loads(path.read_text(encoding="utf-8"))
    assert manifest_schema.problems(manifest) == []
    result = packer.run("build", "--quiet", "--launcher", packer.launcher, "--manifest", path,
                        "--output", packer.workdir / "sample.exe")
    assert result.returncode == 0, result.stderr


def test_documented_example_is_valid():
    text = (ROOT / "docs" / "format.md").read_text(encoding="utf-8")
    examples = [json.loads(block) for block in re.findall(r"```json\n(\{.*?\})\n```", text, re.S)
                if block.lstrip("{ \n").startswith('"checksum"')]
    assert examples
    for example in examples:
        assert manifest_schema.problems(example) == []


def test_a_manifest_may_name_its_schema(packer, format_doc):
    path = packer.build_ok({"$schema": "../docs/manifest.schema.json", "config": {"mainClass": "app.Main"}})
    assert appended_reader.parse(path.read_bytes(), format_doc.scramble_key).config == [(122, b"app.Main"),
                                                                                      (2001, b"i")]


def test_schema_lists_the_documented_aliases(format_doc):
    schema = json.loads(manifest_schema.SCHEMA_PATH.read_text(encoding="utf-8"))
    config = schema["properties"]["config"]
    assert sorted(config["properties"]) == sorted(format_doc.aliases.values())
    assert sorted(config["propertyNames"]["anyOf"][1]["enum"]) == sorted(format_doc.aliases.values())


WRONG = [
    ("unknown-field", {"file": []}, "Additional properties"),
    ("unknown-alias", {"config": {"minimumJava": "1.8"}}, "minimumJava"),
    ("float-value", {"config": {"107": 1.5}}, "1.5"),
    ("message-key-not-number", {"messages": {"error": "x"}}, "error"),
    ("message-not-string", {"messages": {"1000": 5}}, "5"),
    ("bad-tag", {"languages": [{"tag": "de-DE"}]}, "de-DE"),
    ("file-without-content", {"files": [{"name": "x"}]}, "files/0"),
    ("source-and-text", {"files": [{"source": "a", "sourceText": "b", "name": "x"}]}, "files/0"),
    ("text-without-name", {"files": [{"sourceText": "b"}]}, "files/0"),
    ("name-with-separator", {"files": [{"sourceText": "b", "name": "a;b"}]}, "a;b"),
    ("absolute-name", {"files": [{"sourceText": "b", "name": "/abs"}]}, "/abs"),
    ("extract-not-boolean", {"files": [{"sourceText": "b", "name": "x", "extract": "no"}]}, "no"),
    ("negative-extract-count", {"extractCount": -1}, "-1"),
    ("runtime-without-directory", {"runtime": {}}, "directory"),
    ("version-without-file-version", {"resources": {"version": {"productName": "x"}}}, "fileVersion"),
    ("bad-version", {"resources": {"version": {"fileVersion": "1.2.3.4.5"}}}, "1.2.3.4.5"),
    ("bad-splash-scale", {"resources": {"splash": {"110": "s.png"}}}, "110"),
    ("checksum-not-bool", {"checksum": "yes"}, "yes"),
    ("schema-not-string", {"$schema": 5}, "5"),
]


@pytest.mark.parametrize("manifest, mentioned", [w[1:] for w in WRONG], ids=[w[0] for w in WRONG])
def test_wrong_manifests_are_rejected_by_schema_and_packer(packer, manifest, mentioned):
    found = manifest_schema.problems(manifest)
    assert found and any(mentioned in p for p in found), found
    assert packer.build(manifest).returncode == 1
