"""Bad input gives exit code 1 and a message naming the culprit, bad command
lines exit code 2; neither leaves an output file behind."""

import os

import pytest


def one_file(name, **entry):
    return {"files": [{"sourceText": "x", "name": name, **entry}]}


MANIFEST_ERRORS = [
    ("missing-source", {"files": [{"source": "nope/missing.bin", "name": "m.bin"}]},
     ["files[0]", "missing.bin", "does not exist"]),
    ("source-is-directory", {"files": [{"source": ".", "name": "d.bin"}]}, ["files[0]", "is a directory"]),
    ("absolute-slash", one_file("/abs.bin"), ["files[0]", "/abs.bin", "absolute"]),
    ("absolute-backslash", one_file("\\abs.bin"), ["files[0]", "absolute"]),
    ("drive-letter", one_file("C:x"), ["files[0]", "C:x", "drive letter"]),
    ("parent", one_file("..\\x"), ["files[0]", '"..\\\\x"', '".." component']),
    ("parent-slash", one_file("sub/../x"), ["files[0]", '".." component']),
    ("dot", one_file("./x"), ["files[0]", '"." component']),
    ("two-levels", one_file("a\\b\\c"), ["files[0]", "more than one directory level"]),
    ("separator", one_file("a;b"), ["files[0]", "a;b", '";"']),
    ("empty-name", one_file(""), ["files[0]", "is empty"]),
    ("empty-component", one_file("a//b"), ["files[0]", "empty path component"]),
    ("forbidden-char", one_file("a?b"), ["files[0]", "a?b"]),
    ("device", one_file("CON"), ["files[0]", '"CON"', "device name"]),
    ("device-extension", one_file("aux.txt"), ['"aux.txt"', "device name"]),
    ("device-in-directory", one_file("sub\\NUL.txt"), ['"NUL.txt"', "device name"]),
    ("device-as-directory", one_file("lpt9/x.txt"), ['"lpt9"', "device name"]),
    ("device-port", one_file("COM1.log"), ['"COM1.log"', "device name"]),
    ("device-superscript", one_file("com\u00b2.txt"), ["device name"]),
    ("device-blank-before-dot", one_file("nul .txt"), ["device name"]),
    ("trailing-dot", one_file("x."), ['"x."', "a dot", "drops"]),
    ("trailing-blank", one_file("x "), ["a blank"]),
    ("trailing-dot-directory", one_file("sub./x"), ['"sub."', "a dot"]),
    ("long-component", one_file("n" * 256), ["256 characters", "255"]),
    ("accented-case-twins", {"files": [{"sourceText": "1", "name": "\u00c9t\u00e9.txt"},
                                       {"sourceText": "2", "name": "\u00e9T\u00c9.TXT"}]},
     ["files[1]", "files[0]", "already used"]),
    ("file-then-directory", {"files": [{"sourceText": "1", "name": "Sub"}, {"sourceText": "2", "name": "sub/x"}]},
     ["files[1]", "directory", "already used as a file name by files[0]"]),
    ("directory-then-file", {"files": [{"sourceText": "1", "name": "sub/x"}, {"sourceText": "2", "name": "SUB"}]},
     ["files[1]", "already used as a directory by files[0]"]),
    ("unrepresentable-name", one_file("日本.txt"), ["files[0]", "U+65E5", "Windows-1252"]),
    ("duplicate-name", {"files": [{"sourceText": "1", "name": "Sub/A.bin"}, {"sourceText": "2", "name": "sub\\a.BIN"}]},
     ["files[1]", "files[0]", "already used"]),
    ("source-and-text", one_file("x", source="a"), ["files[0]", '"source" and "sourceText"']),
    ("unknown-file-field", one_file("x", mode="0644"), ["files[0]", '"mode"']),
    ("value-too-long", {"config": {"123": "x" * 6000}}, ["config key 123 (vmParameters)", "6000", "5999"]),
    ("arguments-too-long", {"config": {"applicationArguments": "a" * 2001}},
     ["config key 124 (applicationArguments)", "2001", "2000"]),
    ("message-too-long", {"messages": {"20016": "😀" * 3000}}, ["messages key 20016", "6000", "5999"]),
    ("language-message-too-long", {"languages": [{"tag": "de", "messages": {"1000": "x" * 6000}}]},
     ['languages[0] ("de") messages key 1000', "5999"]),
    ("unrepresentable-char", {"config": {"mainClass": "app.Haupt✓"}},
     ["config key 122 (mainClass)", "U+2713", "Windows-1252"]),
    ("undefined-cp1252-slot", {"config": {"9": "\u0081"}}, ["config key 9", "U+0081"]),
    ("nul-in-value", {"config": {"122": "a\u0000b"}}, ["config key 122", "NUL"]),
    ("unknown-alias", {"config": {"minimumJava": "1.8"}}, ["minimumJava", "unknown key alias"]),
    ("key-twice", {"config": {"126": "1.8", "minJavaVersion": "11"}}, ['"126"', '"minJavaVersion"', "key 126"]),
    ("float-value", {"config": {"107": 1.5}}, ["config key 107 (launcherType)", "string, an integer or a boolean"]),
    ("null-value", {"config": {"107": None}}, ["config key 107"]),
    ("message-key-not-number", {"messages": {"error": "x"}}, ["messages", '"error"', "not a number"]),
    ("message-not-string", {"messages": {"1000": 5}}, ["messages key 1000", "must be a string"]),
    ("bad-tag", {"languages": [{"tag": "de-DE", "messages": {}}]}, ["languages[0]", "de-DE"]),
    ("long-tag", {"languages": [{"tag": "abcdefghi"}]}, ["languages[0]", "abcdefghi", "8"]),
    ("unknown-field", {"file": []}, ['unknown field "file"']),
    ("checksum-not-bool", {"checksum": "yes"}, ['"checksum"']),
    ("negative-extract-count", {"extractCount": -1}, ['"extractCount"']),
    ("extract-count-twice", {"extractCount": 1, "config": {"2002": "1"}}, ['"extractCount"', "2002"]),
    ("invalid-json", b'{"config": {"107": "5",}', ["invalid JSON", "line 1"]),
    ("not-an-object", b"[]", ["must be a JSON object"]),
    ("duplicate-json-name", b'{"config": {"107": "5", "107": "1"}}', ['"107"', "twice"]),
    ("ill-formed-utf8", b'{"messages": {"1000": "ok", "20016": "bad \xff\xfe"}}',
     ["messages key 20016", "ill-formed UTF-8"]),
    ("ill-formed-utf8-config", b'{"config": {"122": "caf\xe9"}}', ["config key 122", "ill-formed UTF-8"]),
]


def leftovers(workdir):
    return sorted(set(os.listdir(workdir)) - {"manifest.json"})


@pytest.mark.parametrize("manifest, expected", [c[1:] for c in MANIFEST_ERRORS], ids=[c[0] for c in MANIFEST_ERRORS])
def test_manifest_errors_name_the_culprit(packer, manifest, expected):
    result = packer.build(manifest)
    assert result.returncode == 1
    assert "manifest.json" in result.stderr
    for text in expected:
        assert text in result.stderr
    assert leftovers(packer.workdir) == []


@pytest.mark.parametrize("content, expected", [
    (b"not a program at all, just text", ["no \"MZ\" signature"]),
    (b"MZ" + b"\0" * 58 + b"\xff\xff\0\0", ["no \"PE\" signature"]),
    (None, ["cannot open"]),
], ids=["text-file", "no-pe-header", "missing"])
def test_launcher_errors_name_the_launcher(packer, content, expected):
    bad = packer.workdir / "bad-launcher.exe"
    if content is not None:
        bad.write_bytes(content)
    result = packer.build({}, launcher=bad)
    assert result.returncode == 1
    assert "bad-launcher.exe" in result.stderr
    for text in expected:
        assert text in result.stderr
    assert "out.exe" not in os.listdir(packer.workdir)


def test_truncated_launcher_is_refused(packer, launcher):
    cut = packer.workdir / "cut.exe"
    cut.write_bytes(launcher.read_bytes()[:3000])
    result = packer.build({}, launcher=cut)
    assert result.returncode == 1
    assert "cut.exe" in result.stderr and "past the end of the file" in result.stderr


def test_failed_build_leaves_an_existing_output_untouched(packer):
    (packer.workdir / "out.exe").write_bytes(b"previous installer")
    result = packer.build({"files": [{"source": "gone.bin", "name": "gone.bin"}]})
    assert result.returncode == 1
    assert (packer.workdir / "out.exe").read_bytes() == b"previous installer"
    assert leftovers(packer.workdir) == ["out.exe"]


def test_unwritable_output_directory_is_an_input_error(packer):
    result = packer.build({}, output="no/such/dir/out.exe")
    assert result.returncode == 1
    assert "no/such/dir/out.exe" in result.stderr


@pytest.mark.parametrize("args", [
    [],
    ["frobnicate"],
    ["build"],
    ["build", "--launcher", "l.exe", "--manifest", "m.json"],
    ["build", "--launcher", "l.exe", "--manifest", "m.json", "--output"],
    ["build", "--launcher", "l.exe", "--manifest", "m.json", "--output", "o.exe", "--fast"],
    ["build", "--launcher", "l.exe", "--launcher", "k.exe", "--manifest", "m.json", "--output", "o.exe"],
    ["build", "--launcher", "l.exe", "--manifest", "m.json", "--output", "o.exe", "extra"],
    ["inspect"],
    ["inspect", "a.exe", "b.exe"],
    ["inspect", "--yaml", "a.exe"],
], ids=["nothing", "unknown-command", "build-bare", "no-output", "output-without-value", "unknown-option",
        "option-twice", "stray-argument", "inspect-bare", "inspect-two", "inspect-unknown-option"])
def test_usage_errors_exit_2(packer, args):
    result = packer.run(*args)
    assert result.returncode == 2
    assert "usage:" in result.stderr
    assert os.listdir(packer.workdir) == []


def test_help_prints_usage(packer):
    result = packer.run("--help")
    assert (result.returncode, result.stderr) == (0, "")
    assert "ferrovane-pack build [--launcher" in result.stdout and "ferrovane-pack inspect" in result.stdout
