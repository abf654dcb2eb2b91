"""Calls of the launcher's natives from the test VM's script: an installer
of the installer kind whose script calls them through their registration,
and what each call returned.

Registration stops at the first platform class that is not built yet; until
all are, the VM binds the later classes straight from the launcher's exports.
BIND_EXPORTS is the one place that asks for it."""
from testvm import INSTALLER, run_vm, vm_runtime

BIND_EXPORTS = "-Dtestvm.bindExports=true"


def native(cls, method, descriptor, *args):
    """A script line that calls a native; None is Java's null, lists are arrays."""
    def token(arg):
        if arg is None:
            return "null"
        if isinstance(arg, bool):
            return "true" if arg else "false"
        if isinstance(arg, (list, tuple)):
            arg = ",".join(arg)
        text = str(arg)
        assert '"' not in text, text
        return f'"{text}"' if not text or " " in text else text
    return " ".join(["native", cls, method, descriptor, *map(token, args)])


def strings_object(items):
    """A String array where the descriptor says Object."""
    return "strings:" + ",".join(items)


def bytes_object(data):
    """A byte array where the descriptor says Object."""
    return "hex:" + data.hex()


def run_natives(ws, runtimes, lines, *, env=None):
    """Runs the script lines; returns the VM run and the result of each native call in order."""
    vm = run_vm(ws, vm_runtime(runtimes), {**INSTALLER, "123": BIND_EXPORTS}, script="\n".join(lines) + "\n", env=env)
    assert vm.violations == [], vm.violations
    assert vm.run.code == 0, vm.run.log
    results = [line for line in vm.out if line.startswith(("result: ", "exception: ", "native not registered"))]
    assert all(r.startswith("result: ") for r in results), results
    return vm, [r[len("result: "):] for r in results]
