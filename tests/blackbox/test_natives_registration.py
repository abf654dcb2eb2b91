"""All 82 natives bound: registration binds the 16 platform classes, each
with its methods in the table's order, and tells the Java side so. Passes
once every class's natives are built."""
from itertools import groupby

from testvm import INSTALLER, native_table, run_vm, runtimes, vm_runtime  # noqa: F401


def test_every_native_is_registered(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), INSTALLER)
    lines = vm.run.log_lines()
    assert not [l for l in lines if l.startswith("ERROR: did not find ")]
    assert "ERROR: registering helper dll failed" not in lines
    table = [(cls, [(r["method"], r["descriptor"]) for r in rows])
             for cls, rows in groupby(native_table()["launcher"], key=lambda r: r["class"])]
    registered = [(e["class"], [(m["name"], m["signature"]) for m in e["methods"]], e["result"])
                  for e in vm.events("RegisterNatives")]
    assert registered == [(cls, methods, 0) for cls, methods in table]
    assert len(registered) == 16 and sum(len(methods) for _, methods, _ in registered) == 82
    assert vm.calls("initFromLauncher") == [["true"]]
    assert vm.violations == [] and vm.run.code == 0
