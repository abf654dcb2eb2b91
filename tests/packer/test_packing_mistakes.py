"""Mistakes that would pack fine and fail only on the user's machine: the
build refuses them with exit code 1, naming the option, field or file and the
rule, and writes nothing."""

import json
import os
import subprocess

import pytest

import appended_reader
from conftest import MINGW_GCC, compile_program

MINGW64_GCC = "/usr/bin/x86_64-w64-mingw32-gcc-posix"
EXPORTING = "__declspec(dllexport) int registerNatives(void) { return 0; }\n"
PROGRAM = EXPORTING + "int main(void) { return registerNatives(); }\n"


@pytest.fixture(scope="session")
def programs(tmp_path_factory):
    """Windows binaries of other kinds than a launcher, compiled once."""
    folder = tmp_path_factory.mktemp("programs")
    build = {
        "dll64": (MINGW64_GCC, EXPORTING, "-shared"),
        "dll32": (MINGW_GCC, EXPORTING, "-shared"),
        "gui64": (MINGW64_GCC, PROGRAM, "-mwindows"),
        "console32": (MINGW_GCC, PROGRAM),
        "gui32-no-export": (MINGW_GCC, "int main(void) { return 0; }\n", "-mwindows"),
    }
    made = {}
    for name, (compiler, source, *options) in build.items():
        (folder / (name + ".c")).write_text(source)
        made[name] = folder / (name + ".bin")
        subprocess.run([compiler, "-O2", *options, "-o", str(made[name]), str(folder / (name + ".c"))], check=True)
    made["exe32"] = compile_program(folder, "int main(void) { return 0; }\n", "java32.exe")
    return made


def runtime_with(workdir, programs, **files):
    """A runtime directory "rt" with the given files (archive path: program name)."""
    for name, program in {"bin/java.exe": "exe32", "bin/client/jvm.dll": "dll32", **files}.items():
        path = workdir / "rt" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(programs[program].read_bytes())
    return {"directory": "rt"}


A_B = [{"sourceText": "a", "name": "a.txt"}, {"sourceText": "b", "name": "b.txt"}]


def manifest_bytes(text, encoding):
    return text.encode(encoding)


# (id, manifest or a function of (workdir, programs) giving it, the program given as launcher (None: the
# stand-in launcher), expected texts)
MISTAKES = [
    ("launcher-64-bit-dll", {}, "dll64",
     ["--launcher", "dll64.bin", "is a DLL for x86-64 (64-bit), not a launcher",
      "a Windows GUI program for x86 (32-bit) that exports \"registerNatives\""]),
    ("launcher-32-bit-dll", {}, "dll32", ["dll32.bin", "is a DLL for x86 (32-bit), not a launcher"]),
    # Our own kind of program, of the other width: named, with the file that fits.
    ("launcher-64-bit-program", {}, "gui64", ['is the 64-bit launcher, but the manifest\'s "width" is 32: use launcher.exe']),
    ("launcher-console-program", {}, "console32", ["is a console program for x86 (32-bit), not a launcher"]),
    ("launcher-without-export", {}, "gui32-no-export",
     ["gui32-no-export.bin", "without the export \"registerNatives\", not a launcher"]),
    ("launcher-is-a-directory", {}, "directory", ["--launcher", "is a directory"]),
    ("runtime-64-bit-vm", lambda w, p: {"runtime": runtime_with(w, p, **{"bin/server/jvm.dll": "dll64"})}, None,
     ["manifest.json", "\"runtime\" directory", "bin/server/jvm.dll is a DLL for x86-64 (64-bit)",
      "is built for x86 (32-bit)", "same processor"]),
    ("runtime-64-bit-java-of-a-jdk", lambda w, p: {"runtime": runtime_with(w, p, **{"JRE/bin/Java.exe": "gui64"})},
     None, ["\"runtime\" directory", "JRE/bin/Java.exe is a Windows GUI program for x86-64 (64-bit)"]),
    ("count-leaves-a-file", {"extractCount": 1, "files": A_B}, None,
     ["manifest.json", "files[1] \"b.txt\" would stay unextracted", "first 1 of the 2 stored files",
      "\"extractCount\" 1", "\"extract\": false"]),
    ("config-count-leaves-the-runtime",
     lambda w, p: {"config": {"2002": "1"}, "files": A_B[:1], "runtime": runtime_with(w, p)}, None,
     ["the runtime archive \"jre.tar.gz\" of \"runtime\" would stay unextracted",
      "config key 2002 (extractCount) \"1\"", "only from an extracted \"jre.tar.gz\""]),
    ("names-leave-a-file", {"config": {"fileNames": "a.txt;"}, "files": A_B}, None,
     ["files[1] \"b.txt\" would stay unextracted", "1 names taken from config key 2003 (fileNames)"]),
    ("kept-file-before-an-extracted-one", {"files": [dict(A_B[0], extract=False), A_B[1]]}, None,
     ["files[0] \"a.txt\" is marked \"extract\": false", "extracts it", "first files in order"]),
    ("count-reads-past-the-files", {"config": {"fileNames": "a.txt;b.txt;c.txt;", "2002": "3"}, "files": A_B}, None,
     ["config key 2003 (fileNames)", "extract 3 files", "stores only 2", "read past them"]),
    ("names-rename-the-runtime",
     lambda w, p: {"config": {"fileNames": "a.txt;rt.tgz;"}, "files": A_B[:1], "runtime": runtime_with(w, p)}, None,
     ["config key 2003 (fileNames) names the runtime archive \"rt.tgz\"", "only from \"jre.tar.gz\""]),
    ("extract-not-boolean", {"files": [dict(A_B[0], extract="no")]}, None,
     ["files[0]", "\"extract\" must be true or false"]),
    ("source-is-a-directory", {"files": [{"source": ".", "name": "x"}]}, None,
     ["files[0]", "is a directory; a file is expected"]),
    ("manifest-utf-16le", manifest_bytes('\ufeff{"config": {}}', "utf-16-le"), None,
     ["manifest.json", "is UTF-16LE text", "must be UTF-8"]),
    ("manifest-utf-16be-without-mark", manifest_bytes('{"config": {}}', "utf-16-be"), None,
     ["is UTF-16BE text", "must be UTF-8"]),
    ("manifest-utf-32le", manifest_bytes('\ufeff{}', "utf-32-le"), None, ["is UTF-32LE text", "must be UTF-8"]),
    ("manifest-utf-32be-without-mark", manifest_bytes('{}', "utf-32-be"), None, ["is UTF-32BE text"]),
    ("manifest-is-a-directory", "directory", None, ["--manifest", "is a directory"]),
]


@pytest.mark.parametrize("manifest, program, expected", [m[1:] for m in MISTAKES], ids=[m[0] for m in MISTAKES])
def test_mistake_is_refused_before_anything_is_written(packer, programs, manifest, program, expected):
    workdir = packer.workdir
    (workdir / "directory").mkdir()
    if callable(manifest):
        manifest = manifest(workdir, programs)
    before = set(os.listdir(workdir))
    if manifest == "directory":
        manifest_path = workdir / "directory"
    else:
        manifest_path = packer.write_manifest(manifest)
        before.add("manifest.json")
    launcher_path = (workdir / "directory" if program == "directory"
                     else programs[program] if program else packer.launcher)
    result = packer.run("build", "--launcher", launcher_path, "--manifest", manifest_path,
                        "--output", workdir / "out.exe")
    assert result.returncode == 1, result.stderr
    for text in expected:
        assert text in result.stderr
    assert set(os.listdir(workdir)) == before


def test_runtime_for_the_launchers_processor_and_kept_data_pack(packer, programs, format_doc):
    """The runtime archive goes before the data kept in the installer, so both
    are where the launcher looks; a java.exe that is no PE image is not judged."""
    files = [A_B[0], dict(A_B[1], extract=False)]
    runtime = runtime_with(packer.workdir, programs)
    (packer.workdir / "rt" / "bin" / "javaw.exe").write_bytes(b"MZ not a program")
    path = packer.build_ok({"files": files, "runtime": runtime})
    inst = appended_reader.parse(path.read_bytes(), format_doc.scramble_key)
    config = dict(inst.config)
    assert (config[2001], config[2002], config[2003]) == (b"i", b"2", b"a.txt;jre.tar.gz;b.txt;")
    _, report, _ = packer.inspect(path)
    assert [(f["name"], f["extracted"]) for f in report["files"]] == [
        ("a.txt", True), ("jre.tar.gz", True), ("b.txt", False)]


def test_manifest_with_a_utf8_byte_order_mark_is_read(packer, format_doc):
    path = packer.build_ok(b"\xef\xbb\xbf" + json.dumps({"config": {"mainClass": "app.Main"}}).encode())
    assert dict(appended_reader.parse(path.read_bytes(), format_doc.scramble_key).config)[122] == b"app.Main"
