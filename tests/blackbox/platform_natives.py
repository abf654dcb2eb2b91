"""Calls of the launcher's platform natives from a test VM script, and what
they answered (the script prints "result: ..." for each call)."""
from testvm import INSTALLER, VmRun, read_trace, run_vm, script_file, vm_environment, vm_runtime

# Lets the VM bind natives straight from the launcher's exports, as long as
# registration cannot bind all 16 classes; the one place to drop it.
BIND_EXPORTS = "-Dtestvm.bindExports=true"


def quoted(arg):
    text = "null" if arg is None else "true" if arg is True else "false" if arg is False else str(arg)
    return f'"{text}"' if " " in text or text == "" else text


def native(cls, method, descriptor, *args):
    """One script line calling CLASS.METHOD (a platform class) with ARGS."""
    return " ".join(["native", cls, method, descriptor, *map(quoted, args)])


def natives_config(config=None):
    return {**INSTALLER, "123": BIND_EXPORTS, **(config or {})}


def run_natives(ws, runtimes, lines, *, config=None, **options):
    """Runs an installer whose Java side runs the script LINES."""
    return run_vm(ws, vm_runtime(runtimes), natives_config(config), script="\n".join(lines) + "\n", **options)


def start_natives(ws, runtimes, lines, *, config=None, **options):
    """Starts such an installer (for a test that watches its windows); returns
    the pending run and a function that waits for its end and gives the VmRun."""
    exe = ws.pack({"config": natives_config(config), "files": [script_file("\n".join(lines) + "\n")]})
    env, trace = vm_environment(ws, vm_runtime(runtimes))
    pending = ws.start(exe, "-q", env=env, **options)
    return pending, lambda: VmRun(pending.wait(), read_trace(trace))


def results(vm):
    """The answers of the script's native calls, in order."""
    return [line[len("result: "):] for line in vm.out if line.startswith("result: ")]


def written_back(vm):
    """The array arguments of each native call as they were after it: a list per call."""
    calls, current = [], None
    for line in vm.out:
        if line.startswith("result: "):
            current = []
            calls.append(current)
        elif line.startswith("HACK arg ") and current is not None:
            current.append(line.split(": ", 1)[1])
    return calls
