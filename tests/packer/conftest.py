"""Fixtures for the packer's black-box tests: the tool from FVN_PACK, a tiny
cross-compiled PE launcher and helpers that run build and inspect."""

import json
import os
import subprocess
from pathlib import Path

import pytest

import appended_reader

MINGW_GCC = "/usr/bin/i686-w64-mingw32-gcc-posix"


@pytest.fixture(scope="session")
def pack_tool():
    path = os.environ.get("FVN_PACK")
    if not path:
        pytest.fail("FVN_PACK is not set: build tools/packer "
                    "(cmake -S tools/packer -B build/host -G Ninja && ninja -C build/host) "
                    "and set FVN_PACK=build/host/ferrovane-pack")
    if not os.access(path, os.X_OK):
        pytest.fail(f"FVN_PACK={path} is not an executable file")
    return os.path.abspath(path)


def compile_program(folder, source, name, *options):
    """A 32-bit Windows program compiled from C source."""
    (folder / (name + ".c")).write_text(source)
    exe = folder / name
    subprocess.run([MINGW_GCC, "-O2", *options, "-o", str(exe), str(folder / (name + ".c"))], check=True)
    return exe


@pytest.fixture(scope="session")
def launcher(tmp_path_factory):
    """A trivial stand-in with what the packer checks a launcher for (a 32-bit
    GUI program exporting registerNatives), compiled once per session."""
    return compile_program(tmp_path_factory.mktemp("launcher"),
                           "__declspec(dllexport) int registerNatives(void) { return 0; }\n"
                           "int main(void) { return registerNatives(); }\n", "launcher.exe", "-mwindows")


@pytest.fixture(scope="session")
def junk_launcher(launcher, tmp_path_factory):
    """The launcher with bytes behind its last section, which packing must cut off."""
    exe = tmp_path_factory.mktemp("junk") / "launcher-junk.exe"
    exe.write_bytes(launcher.read_bytes() + b"TRAILING JUNK " * 300)
    return exe


# Every manifest the packer accepted in this session (JSON text).
ACCEPTED_MANIFESTS = []


@pytest.fixture(scope="session", autouse=True)
def accepted_manifests_match_the_schema():
    """What the packer accepts, the schema editors use must accept too. Checked
    at the end: loading the validator earlier would enlarge this process, whose
    size the memory measurements of forked children include."""
    yield
    if ACCEPTED_MANIFESTS:
        import manifest_schema
        rejected = {text: found for text in ACCEPTED_MANIFESTS if (found := manifest_schema.problems(json.loads(text)))}
        assert not rejected, f"the schema rejects manifests the packer packed: {rejected}"


class Packer:
    def __init__(self, tool, launcher, workdir):
        self.tool = tool
        self.launcher = launcher
        self.workdir = workdir

    def run(self, *args):
        return subprocess.run([self.tool, *map(str, args)], capture_output=True,
                              encoding="utf-8", errors="replace", cwd=self.workdir)

    def write_manifest(self, manifest, name="manifest.json"):
        """manifest: a dict (written as UTF-8 JSON) or raw bytes."""
        path = self.workdir / name
        data = manifest if isinstance(manifest, bytes) else json.dumps(manifest, ensure_ascii=False).encode()
        path.write_bytes(data)
        return path

    def build(self, manifest, output="out.exe", launcher=None, quiet=True):
        manifest_path = self.write_manifest(manifest)
        args = ["build", "--launcher", launcher or self.launcher, "--manifest", manifest_path,
                "--output", self.workdir / output]
        return self.run(*args, *(["--quiet"] if quiet else []))

    def build_ok(self, manifest, output="out.exe", **kwargs):
        result = self.build(manifest, output, **kwargs)
        assert result.returncode == 0, result.stderr
        if isinstance(manifest, dict):
            ACCEPTED_MANIFESTS.append(json.dumps(manifest))
        return self.workdir / output

    def run_measured(self, *args):
        """Runs the tool; returns exit code, peak resident memory in KiB, stdout and stderr."""
        out_path, err_path = self.workdir / "measured.out", self.workdir / "measured.err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen([self.tool, *map(str, args)], stdout=out, stderr=err, cwd=self.workdir)
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
        texts = [p.read_text(encoding="utf-8", errors="replace") for p in (out_path, err_path)]
        out_path.unlink()
        err_path.unlink()
        return process.returncode, usage.ru_maxrss, *texts

    def inspect(self, path):
        """Returns the exit code, the parsed JSON report and stderr."""
        result = self.run("inspect", path, "--json")
        return result.returncode, json.loads(result.stdout), result.stderr


@pytest.fixture
def packer(pack_tool, launcher, tmp_path):
    return Packer(pack_tool, launcher, tmp_path)


@pytest.fixture(scope="session")
def format_doc():
    return appended_reader.FormatDoc.load()
