"""Installers that launch the test VM (tests/support/testvm): a runtime home
with its jvm.dll and jli.dll, an installer whose runtime jar is a test VM
script, and what the VM traced during the run.

The script is the embedded "fvnruntime.jar"; its commands are listed at the
top of tests/support/testvm/Script.cpp."""
import functools
import json
import shutil
from dataclasses import dataclass
from pathlib import Path

import pefile

from conftest import LAUNCHER, SUPPORT, win_path, wine
from runtimes import make_runtime, runtimes  # noqa: F401  (runtimes: fixture for the tests that import it)

TESTVM = SUPPORT / "testvm"
TESTVM_JVM = TESTVM / "jvm.dll"
TESTVM_JLI = TESTVM / "jli.dll"
TESTNATIVES = TESTVM / "testnatives.dll"
PROBE = "com/ferrovane/testvm/Probe"  # the VM's own test class, its natives in testnatives.dll

INSTALLER = {"2001": "i"}  # the installer kind
FIXED_PROPERTY_NAMES = ["mokru.semaphoreName", "mokru.isFerrovane", "mokru.moduleName", "sun.java.command",
                        "mokru.tempDir", "mokru.unextractedPosition", "java.library.path", "mokru.consoleCodepage"]


def vm_runtime(make, name="jre", version="17.0.15", jli=True):
    """A runtime home (laid out by the `runtimes` fixture's make) with the test VM in bin\\client."""
    runtime = make(name, version, jvm=TESTVM_JVM)
    if jli:
        shutil.copyfile(TESTVM_JLI, runtime.home / "bin" / "jli.dll")
    return runtime


def bind_exports(module=None):
    """VM options: natives nobody registered are bound from the executable's
    exports (or those of `module`, a host path) on their first call."""
    return "-Dtestvm.bindExports=true" + (f" -Dtestvm.exportModule={win_path(module)}" if module else "")


def script_file(script):
    return {"sourceText": "#!testvm\n" + script, "name": "fvnruntime.jar"}


@dataclass
class VmRun:
    run: object  # conftest.Run
    trace: list

    def events(self, name):
        return [e for e in self.trace if e["event"] == name]

    @property
    def created(self):
        created = self.events("JNI_CreateJavaVM")
        assert created, f"the VM was not created; log:\n{self.run.log}"
        return created[0]

    @property
    def options(self):
        return self.created["options"]

    @property
    def main_args(self):
        return self.events("main")[0]["args"]

    @property
    def out(self):
        """Lines the script wrote."""
        return [e["text"] for e in self.events("out")]

    def calls(self, method):
        return [e["args"] for e in self.events("call") if e["method"] == method]

    def found_classes(self):
        return [e["name"] for e in self.events("FindClass")]

    @property
    def violations(self):
        return self.events("violation")

    @property
    def natives(self):
        """The script's native calls: class, method, descriptor, binding
        ("RegisterNatives", "exports", "unbound"), thread, args and result
        (or exception) in JSON form."""
        return self.events("native")

    @property
    def results(self):
        return [e.get("result", e.get("exception")) for e in self.natives]

    def value(self, name):
        """The JSON form of a variable the script showed last."""
        return [e["value"] for e in self.events("value") if e["name"] == name][-1]


def read_trace(path):
    if not Path(path).exists():
        return []
    # split at "\n" only: splitlines() would also split at characters such as U+0085 inside texts
    return [json.loads(line) for line in Path(path).read_text(encoding="utf-8").split("\n") if line.strip()]


def run_vm(ws, runtime, config=None, args="-q", *, script="", files=(), messages=None, env=None, name="setup.exe",
           **options):
    """Packs an installer (configuration keys by number, the script as its
    runtime jar, further files) and runs it with FERROVANE_JAVA_HOME naming
    the runtime; returns the run with the VM's trace."""
    manifest = {"config": dict(config or {}), "files": [script_file(script), *files]}
    if messages:
        manifest["messages"] = messages
    exe = ws.pack(manifest, name=name)
    return run_installer(ws, exe, runtime, args, env=env, **options)


def run_installer(ws, exe, runtime, args="-q", *, env=None, **options):
    run_env, trace = vm_environment(ws, runtime, env)
    run = ws.run(exe, args, env=run_env, **options)
    return VmRun(run, read_trace(trace))


def vm_environment(ws, runtime, env=None):
    """The environment of a run with the test VM, and the path its trace will have."""
    trace = ws.root / "vmtrace.jsonl"
    trace.unlink(missing_ok=True)
    return {"FERROVANE_JAVA_HOME": runtime.win_home, "FVN_TESTVM_TRACE": win_path(trace), **(env or {})}, trace


def property_names(options):
    """Names of the -D options, in order."""
    return [o[2:].split("=", 1)[0] for o in options if o.startswith("-D")]


@functools.lru_cache(maxsize=None)
def native_table():
    """The launcher's registration table and the test VM's class model, as nativetable.exe prints them."""
    result = wine(TESTVM / "nativetable.exe", win_path(TESTVM_JVM), check=True)
    return json.loads(result.stdout)


@functools.lru_cache(maxsize=None)
def launcher_exports():
    pe = pefile.PE(str(LAUNCHER), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    return {e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}


def first_missing_native():
    """The first table row (class, export, JNI name) the launcher does not export yet, or None."""
    for row in native_table()["launcher"]:
        if row["export"] not in launcher_exports():
            return {**row, "jni": row["export"][1:].split("@")[0]}
    return None
