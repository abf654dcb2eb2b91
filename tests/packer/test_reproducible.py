"""Reproducible builds: two clean builds of the launcher from two copies of
the sources give the same bytes, and packing the same manifest from two
checkouts gives the same installer."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from signing import pe_fields

ROOT = Path(__file__).resolve().parents[2]


def copy_sources(target):
    shutil.copytree(ROOT, target, symlinks=True,
                    ignore=lambda folder, names: {"build", ".git"} & set(names) if Path(folder) == ROOT else set())
    return target


# The 64-bit launcher is configured as the main build's sub-build configures it.
TOOLCHAINS = {32: [], 64: ["-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake"]}
NAMES = {32: "launcher.exe", 64: "launcher64.exe"}


def build_launcher(source, build, width=32):
    toolchain = [option.replace("cmake/", f"{source}/cmake/") for option in TOOLCHAINS[width]]
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", *toolchain],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "launcher", "--", "-j2"], check=True, capture_output=True)
    return build / "src" / "c" / "windows" / NAMES[width]


@pytest.mark.parametrize("width", [32, 64], ids=["32bit", "64bit"])
def test_two_clean_builds_give_the_same_launcher(tmp_path, width):
    first = build_launcher(copy_sources(tmp_path / "checkout-a"), tmp_path / "build-a", width)
    second = build_launcher(copy_sources(tmp_path / "elsewhere" / "checkout-b"), tmp_path / "build-b", width)
    assert first.read_bytes() == second.read_bytes()
    fields = pe_fields(first)
    assert (fields["timestamp"], fields["exportTimestamp"]) == (0, 0)


def checkout(folder, mtime):
    """Inputs of one manifest: a file and a runtime tree, all with the given times."""
    (folder / "rt" / "bin").mkdir(parents=True)
    (folder / "rt" / "bin" / "java.exe").write_bytes(b"MZ stand-in")
    (folder / "rt" / "lib.jar").write_bytes(b"jar" * 1000)
    (folder / "app.jar").write_bytes(b"application")
    for path in folder.rglob("*"):
        os.utime(path, (mtime, mtime))
    return {"config": {"107": "5"}, "files": [{"source": "app.jar"}], "runtime": {"directory": "rt"}}


def test_packing_the_same_manifest_from_two_checkouts_gives_the_same_installer(packer, tmp_path, monkeypatch):
    outputs = []
    for name, mtime in [("a", 1_700_000_000), ("b", 1_750_000_000)]:
        folder = tmp_path / name
        manifest = packer.write_manifest(checkout(folder, mtime), name=f"{name}/manifest.json")
        outputs.append({})
        for epoch in (None, "1600000000"):
            if epoch:
                monkeypatch.setenv("SOURCE_DATE_EPOCH", epoch)
            output = folder / f"setup-{epoch}.exe"
            result = packer.run("build", "--quiet", "--launcher", packer.launcher, "--manifest", manifest,
                                "--output", output)
            assert result.returncode == 0, result.stderr
            outputs[-1][epoch] = output.read_bytes()
            monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    # The archive keeps the files' times, unless SOURCE_DATE_EPOCH caps them.
    assert outputs[0][None] != outputs[1][None]
    assert outputs[0]["1600000000"] == outputs[1]["1600000000"]


def test_bad_source_date_epoch_is_refused(packer, tmp_path, monkeypatch):
    checkout(tmp_path / "c", 1_700_000_000)
    manifest = {"runtime": {"directory": str(tmp_path / "c" / "rt")}}
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "yesterday")
    result = packer.build(manifest)
    assert result.returncode == 1 and "SOURCE_DATE_EPOCH" in result.stderr
