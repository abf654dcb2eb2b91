"""Installed like other Linux tools: cmake --install and the Debian package
from CPack put the packer on PATH (bin), both launchers where it looks by
default, the docs and the samples; the installed packer packs a sample
without --launcher, for either width."""

import json
import os
import subprocess
from pathlib import Path

import pefile
import pytest

import appended_reader

BUILD = Path(os.environ.get("FVN_BUILD", "build"))


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


def pack_sample(tool, root, share, workdir, format_doc):
    """Packs the installed basic sample with the installed packer, as it is
    (32-bit) and with "width" 64, each on the installed launcher of its width."""
    sample = share / "samples" / "basic" / "manifest.json"
    sample64 = sample.with_name("manifest64.json")  # beside it: its files are named relative to it
    sample64.write_text(json.dumps(dict(json.loads(sample.read_text()), width=64)))
    for manifest, name, width in ((sample, "launcher.exe", 32), (sample64, "launcher64.exe", 64)):
        result = run(tool, "build", "--manifest", manifest, "--output", workdir / "setup.exe", cwd=workdir)
        assert result.returncode == 0, result.stderr
        data = (workdir / "setup.exe").read_bytes()
        launcher = (share / name).read_bytes()
        inst = appended_reader.parse(data, format_doc.scramble_key)
        assert inst.start == len(launcher) and data[:inst.start] != b""
        assert dict(inst.config)[2003] == b"fvnparams.conf;docs\\readme.txt;"
        result = run(tool, "inspect", workdir / "setup.exe", "--json")
        assert (result.returncode, json.loads(result.stdout)["width"]) == (0, width)
    sample64.unlink()


def check_layout(root, prefix):
    """The installed files under root/prefix; returns the share directory."""
    base = root / prefix.lstrip("/")
    assert os.access(base / "bin" / "ferrovane-pack", os.X_OK)
    share = base / "share" / "ferrovane"
    assert (share / "launcher.exe").read_bytes() == Path(os.environ["FVN_LAUNCHER"]).read_bytes()
    assert (share / "launcher64.exe").read_bytes() == Path(os.environ["FVN_LAUNCHER64"]).read_bytes()
    assert all(os.access(share / name, os.X_OK) for name in ("launcher.exe", "launcher64.exe"))
    for jar in ("ferrovane-natives.jar", "ferrovane-natives-sources.jar"):
        assert (share / jar).read_bytes() == (BUILD / "src" / "java" / jar).read_bytes()
    docs = base / "share" / "doc" / "ferrovane"
    assert {p.name for p in docs.iterdir()} >= {"README.md", "format.md", "manifest.schema.json", "natives.md"}
    samples = sorted(p.relative_to(share).as_posix() for p in (share / "samples").rglob("*") if p.is_file())
    assert "samples/basic/manifest.json" in samples and "samples/vm/manifest.json" in samples
    assert not [s for s in samples if s.endswith(".sh")], "the build-tree scripts stay behind"
    return share


def test_cmake_install_into_a_prefix(tmp_path, format_doc, launcher):
    prefix = tmp_path / "prefix"
    result = run("cmake", "--install", BUILD, "--prefix", prefix)
    assert result.returncode == 0, result.stderr
    share = check_layout(tmp_path, str(prefix.relative_to(tmp_path)))
    tool = prefix / "bin" / "ferrovane-pack"
    work = tmp_path / "work"
    work.mkdir()
    pack_sample(tool, prefix, share, work, format_doc)
    help_text = run(tool, "build", "--help").stdout
    assert str(share / "launcher.exe") in help_text and str(share / "launcher64.exe") in help_text
    assert str(prefix / "share" / "doc" / "ferrovane" / "format.md") in help_text
    # --launcher still overrides the installed one
    result = run(tool, "build", f"--launcher={launcher}", "--manifest", share / "samples" / "basic" / "manifest.json",
                 "--output", work / "x.exe")
    assert result.returncode == 0, result.stderr
    # The output carries that launcher's code (its headers are rewritten: checksum, symbol table).
    assert pefile.PE(str(work / "x.exe")).sections[0].get_data() == pefile.PE(str(launcher)).sections[0].get_data()


@pytest.fixture(scope="module")
def debian_package(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    result = run("cpack", "-G", "DEB", "-B", out, cwd=BUILD)
    assert result.returncode == 0, result.stdout + result.stderr
    packages = list(out.glob("*.deb"))
    assert len(packages) == 1, result.stdout
    return packages[0]


def test_debian_package_fields_and_dependencies(debian_package):
    fields = run("dpkg-deb", "-f", debian_package, "Package", "Version", "Architecture", "Depends").stdout
    arch = run("dpkg", "--print-architecture").stdout.strip()
    assert f"Package: ferrovane-launcher\nVersion: " in fields and f"Architecture: {arch}" in fields
    assert "zlib1g" in fields and "libstdc++6" in fields
    assert debian_package.name == f"ferrovane-launcher_{fields.split('Version: ')[1].split()[0]}_{arch}.deb"
    # apt resolves it as a local package (simulated: nothing is installed)
    result = run("apt-get", "-s", "install", debian_package)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Inst ferrovane-launcher" in result.stdout


def test_debian_package_contents_pack_a_sample(debian_package, tmp_path, format_doc):
    root = tmp_path / "root"
    assert run("dpkg-deb", "-x", debian_package, root).returncode == 0
    share = check_layout(root, "/usr")
    work = tmp_path / "work"
    work.mkdir()
    pack_sample(root / "usr" / "bin" / "ferrovane-pack", root, share, work, format_doc)
