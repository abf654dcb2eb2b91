"""The command line explains itself: --version, --help and COMMAND --help,
options given as --opt value or --opt=value, and the launcher found without
--launcher."""

import os
import re
import shutil
from pathlib import Path

import pefile
import pytest

import appended_reader

ROOT = Path(__file__).resolve().parents[2]


def project_version():
    """The version in the top-level project() call, read independently of the build."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(ferrovane_launcher VERSION (\d+\.\d+\.\d+)", text, re.M).group(1)


def test_version_is_the_projects_in_the_packer_and_the_launcher(packer):
    result = packer.run("--version")
    assert (result.returncode, result.stdout, result.stderr) == (0, f"ferrovane-pack {project_version()}\n", "")
    pe = pefile.PE(os.environ["FVN_LAUNCHER"])
    strings = {k.decode(): v.decode() for table in pe.FileInfo[0][0].StringTable for k, v in table.entries.items()}
    assert strings["FileVersion"] == strings["ProductVersion"] == project_version() + ".0"


@pytest.mark.parametrize("args, expected", [
    (["--help"], ["build", "inspect", "COMMAND --help", "--version", "format.md", "0 success", "1 bad input",
                  "2 wrong command line", "3 (inspect) a damaged installer"]),
    (["-h"], ["build", "inspect"]),
    (["build", "--help"], ["--launcher FILE", "default: the one\n                   beside this tool",
                           "--manifest FILE", "format.md", "manifest.schema.json", "--output FILE", "--quiet",
                           "-h, --help", "--output=setup.exe", "0  the installer was written", "1  bad input",
                           "2  wrong command line"]),
    (["build", "--output", "x.exe", "-h"], ["--launcher FILE"]),
    (["inspect", "--help"], ["--json", "-h, --help", "0  the installer is intact", "1  it cannot be opened",
                             "2  wrong command line", "3  it is damaged or no PE image"]),
], ids=["help", "h", "build", "build-h-among-others", "inspect"])
def test_help_lists_options_and_exit_codes(packer, args, expected):
    result = packer.run(*args)
    assert (result.returncode, result.stderr) == (0, "")
    for text in expected:
        assert text in result.stdout
    assert os.listdir(packer.workdir) == []


def test_help_names_the_manifest_description_of_the_source_tree(packer):
    """The packer of the build tree points at the docs beside it."""
    assert str(ROOT / "docs" / "format.md") in packer.run("build", "--help").stdout


def test_options_take_their_value_after_an_equals_sign(packer, format_doc):
    manifest = packer.write_manifest({"files": [{"sourceText": "x", "name": "x.txt"}]})
    spaced = packer.build_ok({"files": [{"sourceText": "x", "name": "x.txt"}]}, "spaced.exe").read_bytes()
    result = packer.run("build", f"--launcher={packer.launcher}", f"--manifest={manifest}",
                        f"--output={packer.workdir / 'joined.exe'}", "--quiet")
    assert result.returncode == 0, result.stderr
    assert (packer.workdir / "joined.exe").read_bytes() == spaced


@pytest.mark.parametrize("args, message", [
    (["build", "--manifest=m.json", "--output=o.exe", "--quiet=yes"], "--quiet takes no value"),
    (["build", "--manifest=m.json", "--output="], "--output needs a value"),
    (["build", "--manifest=m.json", "--manifest=n.json", "--output=o.exe"], "--manifest given twice"),
    (["build", "--manifest", "m.json", "--outpt=o.exe"], "unknown option --outpt"),
    (["inspect", "--json=1", "a.exe"], "--json takes no value"),
], ids=["flag-with-value", "empty-value", "twice", "unknown", "inspect-flag-with-value"])
def test_bad_joined_options_are_usage_errors(packer, args, message):
    result = packer.run(*args)
    assert result.returncode == 2
    assert message in result.stderr and "--help" in result.stderr


@pytest.mark.parametrize("width, variable, machine", [(None, "FVN_LAUNCHER", 0x14C), (64, "FVN_LAUNCHER64", 0x8664)],
                         ids=["32", "64"])
def test_build_tree_packer_finds_its_launcher(packer, format_doc, width, variable, machine):
    """build/host/ferrovane-pack takes build/src/c/windows/launcher.exe, or for
    "width" 64 build/x64/src/c/windows/launcher64.exe, when --launcher is left out."""
    manifest = packer.write_manifest({"width": width} if width else {})
    result = packer.run("build", "--manifest", manifest, "--output", packer.workdir / "out.exe", "--quiet")
    assert result.returncode == 0, result.stderr
    image = Path(os.environ[variable]).read_bytes()
    out = (packer.workdir / "out.exe").read_bytes()
    start = appended_reader.parse(out, format_doc.scramble_key).start
    assert start == len(image) and pefile.PE(data=out).FILE_HEADER.Machine == machine


def test_without_a_launcher_beside_it_build_asks_for_one(packer, tmp_path):
    lonely = tmp_path / "bin" / "ferrovane-pack"
    lonely.parent.mkdir()
    shutil.copy2(packer.tool, lonely)
    result = packer.run("build", "--manifest", packer.write_manifest({}), "--output", "out.exe")
    assert result.returncode == 0  # the build tree's packer still finds one
    packer.tool = str(lonely)
    result = packer.run("build", "--manifest", "manifest.json", "--output", "out2.exe")
    assert result.returncode == 2
    assert "build needs --launcher" in result.stderr
    assert str(tmp_path / "share" / "ferrovane" / "launcher.exe") in result.stderr
    assert not (packer.workdir / "out2.exe").exists()
