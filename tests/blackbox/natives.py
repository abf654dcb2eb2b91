"""Calls of the launcher's natives from the test VM's script: an installer
of the installer kind whose script calls them, and what each call returned
(in the JSON form of the VM's "native" trace events: null, booleans,
numbers, strings, lists for arrays, {"hex": ...} for byte arrays,
{"class": ..., "fields": ...} for other objects).

Every platform class is bound by registration. A native that registration
never binds (ShellLink.create0) is reached through the launcher's exports,
as a VM links the natives of a library it loaded."""
import json

from testvm import INSTALLER, bind_exports, run_vm, vm_runtime


def strings_object(items):
    """A String array (null elements for None) where the descriptor says Object."""
    return "strings:" + json.dumps(list(items), ensure_ascii=False, separators=(",", ":"))


def bytes_object(data):
    """A byte array where the descriptor says Object."""
    return "hex:" + bytes(data).hex()


class Var(str):
    """A value the script kept ("-> NAME" after a call), as an argument."""


def native(cls, method, descriptor, *args):
    """A script line that calls a native; None is Java's null, a list a String array."""
    def token(arg):
        if isinstance(arg, Var):
            return "$" + arg
        if arg is None:
            return "null"
        if isinstance(arg, bool):
            return "true" if arg else "false"
        if isinstance(arg, (list, tuple)):
            return json.dumps(list(arg), ensure_ascii=False, separators=(",", ":"))
        text = str(arg)
        if text.startswith("strings:["):
            return text  # the script takes a tagged list whole
        assert '"' not in text and not text.startswith(("[", "$")), text[:80]
        return f'"{text}"' if not text or " " in text else text
    return " ".join(["native", cls, method, descriptor, *map(token, args)])


def natives_config(vm_options="", unregistered=False):
    """The installer-kind configuration with the VM's test switches; unregistered: also bind from the exports."""
    options = " ".join(o for o in (bind_exports() if unregistered else "", vm_options) if o)
    return {**INSTALLER, "123": options}


def run_natives(ws, runtimes, lines, *, env=None, unregistered=False, vm_options="", exceptions=False, **run):
    """Runs the script lines; returns the VM run and each native call's result, in order.
    unregistered: the lines call a native that registration never binds; vm_options: test switches
    of the VM; exceptions: calls may end with a pending exception (its text is then the result);
    run: further options of the installer run (cmdline, timeout, name)."""
    vm = run_vm(ws, vm_runtime(runtimes), natives_config(vm_options, unregistered), script="\n".join(lines) + "\n", env=env,
                **run)
    assert vm.violations == [], vm.violations
    assert vm.run.code == 0, vm.run.log
    calls = vm.natives
    assert len(calls) == sum(line.startswith("native ") for line in lines), vm.out
    if not exceptions:
        assert all("result" in call for call in calls), [call.get("exception") for call in calls]
    return vm, vm.results


def java_object(cls, **fields):
    """The JSON form of an object of another class than String."""
    return {"class": cls, "fields": fields}
