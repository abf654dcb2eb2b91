"""A packed installer signed with osslsigncode verifies, runs quietly and with
its progress dialog (the signature behind the appended data changes nothing
for the launcher), and re-packed and signed again it verifies again."""
import sys
from pathlib import Path

import pytest

from conftest import host_path
from testvm import INSTALLER, run_installer, runtimes, script_file, vm_runtime  # noqa: F401

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "packer"))
from signing import make_certificate, sign, verify  # noqa: E402

FILES = [{"sourceText": "payload one\n", "name": "lib\\one.txt"}, {"sourceText": "x" * 5001, "name": "two.bin"}]


@pytest.fixture
def certificate(ws):
    return make_certificate(ws.root)


def packed_and_signed(ws, certificate, launcher=None):
    manifest = {"config": INSTALLER, "files": [script_file("print signed run\nexit 7\n"), *FILES]}
    exe = ws.pack(manifest, name="unsigned.exe", **({"launcher": launcher} if launcher else {}))
    signed = sign(exe, ws.root / "setup.exe", certificate)
    ok, output = verify(signed, certificate)
    assert ok, output
    return signed


@pytest.mark.parametrize("args", ["-q", ""], ids=["quiet", "gui"])
def test_signed_installer_runs(ws, runtimes, certificate, args):
    signed = packed_and_signed(ws, certificate)
    runtime = vm_runtime(runtimes)
    unsigned = run_installer(ws, ws.root / "unsigned.exe", runtime, args)
    vm = run_installer(ws, signed, runtime, args)
    assert vm.out == ["signed run"]
    assert vm.run.code == 7
    lines = vm.run.log_lines()
    extracted = host_path(next(l for l in lines if l.startswith("Temp dir3: "))[len("Temp dir3: "):])
    assert (extracted / "lib" / "one.txt").read_text() == "payload one\n"
    assert (extracted / "two.bin").read_text() == "x" * 5001
    # Whatever the launcher reports about itself, the signature adds nothing.
    errors = [[l for l in r.log_lines() if l.startswith("ERROR")] for r in (unsigned.run, vm.run)]
    assert errors[0] == errors[1]


def test_resigned_repacked_installer_verifies_and_runs(ws, runtimes, certificate):
    first = packed_and_signed(ws, certificate)
    again = packed_and_signed(ws, certificate, launcher=first.rename(ws.root / "first-signed.exe"))
    vm = run_installer(ws, again, vm_runtime(runtimes), "-q")
    assert (vm.out, vm.run.code) == (["signed run"], 7)
