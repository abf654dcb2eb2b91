"""Installers whose Java side calls the launcher's platform natives from a
test VM script that also keeps values in variables (`let`, `-> VAR`) and
shows them (`show`); the answers are the VM's `native` events
(`vm.results`), the shown values `vm.value(name)`."""
from natives import Var, native, natives_config  # noqa: F401 (Var and native: the tests build their lines with them)
from testvm import VmRun, read_trace, run_vm, script_file, vm_environment, vm_runtime


def run_natives(ws, runtimes, lines, *, vm_options="", **options):
    """Runs an installer whose Java side runs the script LINES (VM test switches in vm_options)."""
    return run_vm(ws, vm_runtime(runtimes), natives_config(vm_options), script="\n".join(lines) + "\n", **options)


def start_natives(ws, runtimes, lines, **options):
    """Starts such an installer (for a test that watches its windows); returns
    the pending run and a function that waits for its end and gives the VmRun."""
    exe = ws.pack({"config": natives_config(), "files": [script_file("\n".join(lines) + "\n")]})
    env, trace = vm_environment(ws, vm_runtime(runtimes))
    pending = ws.start(exe, "-q", env=env, **options)
    return pending, lambda: VmRun(pending.wait(), read_trace(trace))


def printed(vm):
    """What the natives printed: standard output without the lines the script wrote."""
    own = list(vm.out)
    lines = []
    for line in vm.run.stdout.splitlines():
        if line in own:
            own.remove(line)
        else:
            lines.append(line)
    return lines


def console_text(line):
    """A line as the launcher writes it (narrow, in Wine's ANSI code page, 1252
    here) read back as the tests read the output (as UTF-8)."""
    return line.encode("cp1252").decode("utf-8", "replace")
