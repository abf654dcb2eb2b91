"""The output never replaces an input, an interrupted build leaves no
temporary file, and an installer too large for 32-bit positions is refused
before anything is written."""
import os
import signal
import subprocess

import pytest
from PIL import Image

SOURCE = b"source content\n"


def spellings(workdir, name):
    """The same file under other names: relative, through "..", a symbolic link, a hard link."""
    (workdir / "sub").mkdir(exist_ok=True)
    (workdir / "link-dir").symlink_to(workdir / "sub")
    os.symlink(workdir / name, workdir / "sub" / "symlink")
    os.link(workdir / name, workdir / "sub" / "hardlink")
    return {"same": workdir / name, "dotted": workdir / "sub" / ".." / name,
            "symlink": workdir / "sub" / "symlink", "hardlink": workdir / "sub" / "hardlink",
            "through-link": workdir / "link-dir" / ".." / "sub" / "hardlink"}


@pytest.mark.parametrize("spelling", ["same", "dotted", "symlink", "hardlink", "through-link"])
@pytest.mark.parametrize("target", ["launcher", "manifest", "source", "resource file"])
def test_output_naming_an_input_is_refused(packer, spelling, target):
    (packer.workdir / "launcher.exe").write_bytes(packer.launcher.read_bytes())
    (packer.workdir / "data.bin").write_bytes(SOURCE)
    Image.new("RGB", (4, 4), (9, 8, 7)).save(packer.workdir / "splash.png")
    manifest = {"files": [{"source": "data.bin", "name": "data.bin"}], "resources": {"splash": {"100": "splash.png"}}}
    manifest_path = packer.write_manifest(manifest)
    name = {"launcher": "launcher.exe", "manifest": "manifest.json", "source": "data.bin",
            "resource file": "splash.png"}[target]
    output = spellings(packer.workdir, name)[spelling]
    before = {p: p.read_bytes() for p in packer.workdir.rglob("*") if p.is_file()}
    result = packer.run("build", "--launcher", packer.workdir / "launcher.exe", "--manifest", manifest_path,
                        "--output", output)
    assert result.returncode == 1
    assert "--output is the " + target in result.stderr
    assert {p: p.read_bytes() for p in packer.workdir.rglob("*") if p.is_file()} == before


@pytest.mark.parametrize("directory, output", [("rt", "rt/bin/setup.exe"), ("rt/", "rt/setup.exe"),
                                               ("./rt/bin/..", "rt/bin/setup.exe"), ("rt", "setup.exe")])
def test_output_inside_the_runtime_directory_is_refused(packer, directory, output):
    runtime = packer.workdir / "rt"
    (runtime / "bin").mkdir(parents=True)
    (runtime / "bin" / "java.exe").write_bytes(b"MZ")
    # The last case runs in the runtime directory and names the output relatively.
    cwd = runtime if output == "setup.exe" else packer.workdir
    manifest = packer.write_manifest({"runtime": {"directory": str(runtime) if cwd == runtime else directory}})
    result = subprocess.run([packer.tool, "build", "--quiet", "--launcher", str(packer.launcher), "--manifest",
                             str(manifest), "--output", output], capture_output=True, text=True, cwd=cwd)
    assert result.returncode == 1
    assert "inside the runtime directory" in result.stderr
    assert sorted(p.name for p in runtime.rglob("*")) == ["bin", "java.exe"]


def test_output_next_to_the_inputs_is_fine(packer):
    (packer.workdir / "data.bin").write_bytes(SOURCE)
    packer.build_ok({"files": [{"source": "data.bin", "name": "data.bin"}]}, output="data.bin.exe")


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
@pytest.mark.parametrize("phase", ["files", "runtime"])
def test_interrupted_build_removes_its_temporary_files(packer, sig, phase):
    big = packer.workdir / "big.bin"
    with open(big, "wb") as f:
        f.truncate(400 << 20)  # sparse: fast to read, but enough for progress lines
    if phase == "files":
        manifest = {"files": [{"source": "big.bin", "name": "big.bin"}]}
    else:
        (packer.workdir / "rt").mkdir()
        os.replace(big, packer.workdir / "rt" / "big.bin")
        manifest = {"runtime": {"directory": "rt"}}
    manifest_path = packer.write_manifest(manifest)
    process = subprocess.Popen([packer.tool, "build", "--launcher", str(packer.launcher), "--manifest",
                                str(manifest_path), "--output", str(packer.workdir / "out.exe")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=packer.workdir)
    try:
        # Stopped at a known point: while the archive or the output is being written.
        temporary = "out.exe.jre." if phase == "runtime" else "out.exe."
        while not any(p.name.startswith(temporary) for p in packer.workdir.iterdir()):
            assert process.poll() is None, "the build ended before it could be interrupted"
        process.send_signal(signal.SIGSTOP)
        assert any(p.name.startswith(temporary) for p in packer.workdir.iterdir())
        process.send_signal(sig)
        process.send_signal(signal.SIGCONT)
        assert process.wait(timeout=30) == -sig
    finally:
        process.kill()
        process.wait()
    assert sorted(p.name for p in packer.workdir.iterdir() if p.is_file()) == (
        ["big.bin", "manifest.json"] if phase == "files" else ["manifest.json"])


def test_installer_beyond_32_bit_positions_is_refused(packer):
    with open(packer.workdir / "huge.bin", "wb") as f:
        f.truncate(2 ** 31 - 100)  # sparse; the launcher image pushes the total past the limit
    result = packer.build({"files": [{"source": "huge.bin", "name": "huge.bin"}]})
    assert result.returncode == 1
    assert "more than the limit of 2147483647 bytes" in result.stderr
    assert sorted(os.listdir(packer.workdir)) == ["huge.bin", "manifest.json"]
