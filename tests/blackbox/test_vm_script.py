"""The test VM's script as the natives' tests use it: argument values and
results in the trace, variables, a second Java thread, natives bound from
an export table, and what -Xcheck:jni would report about local references.
The natives called are the VM's own test natives (testnatives.dll)."""
import subprocess
import uuid

import pytest

from conftest import WIDTH
from testvm import (INSTALLER, PROBE, TESTNATIVES, TESTVM_JLI, TESTVM_JVM, bind_exports, run_vm,  # noqa: F401
                    runtimes, vm_runtime)

ECHO = f"native {PROBE} echo0 (Ljava/lang/Object;)Ljava/lang/Object;"
GETTER = "method:sun.awt.windows.WComponentPeer.getHWnd()J"


def probe_run(ws, runtimes, script, config=None, **options):
    return run_vm(ws, vm_runtime(runtimes), {"123": bind_exports(TESTNATIVES), **(config or {})}, script=script,
                  **options)


def integer(value, cls="java.lang.Integer"):
    return {"class": cls, "fields": {"value": value}}


ECHOED = [
    ("null", None),
    ("text:null", "null"),
    ('""', ""),
    ('"two words"', "two words"),
    ("C:\\Temp\\x", "C:\\Temp\\x"),
    ('strings:["a",null,"","b c","\\u00e9\\"q\\\\"]', ["a", None, "", "b c", "\u00e9\"q\\"]),
    ("strings:[]", []),
    ("strings:x,y", ["x", "y"]),
    ("int:-5", integer(-5)),
    ("long:0x100000000", integer(1 << 32, "java.lang.Long")),
    ("bool:true", integer(True, "java.lang.Boolean")),
    ("expand:%TEMP%\\x", integer("%TEMP%\\x", "com.ferrovane.api.windows.WinRegistry$ExpandString")),
    ("hex:00ff10", {"hex": "00ff10"}),
    ("utf16z:A\u00e9", {"hex": "4100e9000000"}),
    ("ansiz:ab", {"hex": "616200"}),
    ("bytes:[1, 255, -1]", {"hex": "01ffff"}),
    ("ints:[1,-2,0x10]", [1, -2, 16]),
    ("longs:[-1]", [-1]),
    ("booleans:[true,false]", [True, False]),
    ("class:java.lang.String", {"class": "java.lang.Class", "name": "java.lang.String"}),
    (GETTER, {"class": "java.lang.reflect.Method", "name": "getHWnd", "descriptor": "()J"}),
    ("awtwindow:0x1234", {"class": "java.awt.Window", "fields": {
        "peer": {"class": "sun.awt.windows.WComponentPeer", "fields": {"hwnd": 0x1234}}}}),
]


def test_argument_values_reach_the_native_and_come_back_as_json(ws, runtimes):
    vm = probe_run(ws, runtimes, "".join(f"{ECHO} {token}\n" for token, _ in ECHOED))
    assert vm.results == [expected for _, expected in ECHOED]
    assert {(e["binding"], e["thread"]) for e in vm.natives} == {("exports", "main")}
    assert [e["args"] for e in vm.natives] == [[expected] for _, expected in ECHOED]
    assert vm.out[:5] == ["result: null", "result: null", "result: ", "result: two words", "result: C:\\Temp\\x"]
    assert vm.violations == [] and vm.run.code == 0


def test_typed_parameters_variables_and_write_back(ws, runtimes):
    script = f"""
native {PROBE} box0 (I)Ljava/lang/Object; 0x7fffffff -> boxed
native {PROBE} unbox0 (Ljava/lang/Object;)I $boxed
native {PROBE} unbox0 (Ljava/lang/Object;)I int:42
native {PROBE} unbox0 (Ljava/lang/Object;)I text:42
let flags booleans:[true,false,false]
native {PROBE} invertBooleans0 ([Z)V $flags
show flags
native {PROBE} invertBooleans0 ([Z)V [true]
native {PROBE} windowHandle0 (Ljava/awt/Window;Ljava/lang/reflect/Method;)J 0x5678 {GETTER}
native {PROBE} windowHandle0 (Ljava/awt/Window;Ljava/lang/reflect/Method;)J awtwindow:-2 {GETTER}
window probe window -> handle
show handle
native {PROBE} windowHandle0 (Ljava/awt/Window;Ljava/lang/reflect/Method;)J $handle {GETTER}
show pid
show unset
exit 0
"""
    vm = probe_run(ws, runtimes, script)
    handle = vm.value("handle")
    assert handle > 0 and vm.value("pid") > 0
    assert vm.results == [integer(0x7fffffff), 0x7fffffff, 42, -1, None, None, 0x5678, -2, handle]
    assert vm.value("flags") == [False, True, True]
    assert "flags: [false, true, true]" in vm.out and "variable unset is not set" in vm.out
    assert vm.violations == [] and vm.run.code == 0


@pytest.mark.parametrize("calls, what", [
    ([(16, False)], None),
    ([(10, False), (10, False)], None),
    ([(17, False)], "17 local references alive at return, capacity 16"),
    ([(20, False)], "20 local references alive at return, capacity 16"),
    ([(20, True)], None),
], ids=["16", "10 twice", "17", "20", "20 with capacity"])
def test_local_references_a_native_leaves_alive(ws, runtimes, calls, what):
    vm = probe_run(ws, runtimes, "".join(f"native {PROBE} makeLocalRefs0 (IZ)V {n} {str(e).lower()}\n"
                                         for n, e in calls))
    assert vm.results == [None] * len(calls)
    expected = [] if what is None else [{"event": "violation", "function": "makeLocalRefs0", "what": what}]
    assert vm.violations == expected


def test_a_deleted_local_reference_used_again(ws, runtimes):
    vm = probe_run(ws, runtimes, f"native {PROBE} useDeletedRef0 ()I\n")
    assert vm.violations == [{"event": "violation", "function": "GetStringLength", "what": "use of a deleted reference"}]


def test_a_native_on_a_second_thread_runs_while_main_calls_another(ws, runtimes):
    event = f"fvn-testvm-{uuid.uuid4().hex}"
    script = f"""
thread waiter native {PROBE} await0 (Ljava/lang/String;I)Z {event} 20000 -> seen
native {PROBE} signal0 (Ljava/lang/String;)V {event}
join waiter
show seen
native {PROBE} await0 (Ljava/lang/String;I)Z {event}-never 50
"""
    vm = probe_run(ws, runtimes, script)
    assert vm.out == ["result: void", "result: true", "seen: true", "result: false"]
    # the waiter may finish before main has traced signal0
    assert sorted((e["method"], e["thread"]) for e in vm.natives) == [("await0", "main"), ("await0", "waiter"),
                                                                       ("signal0", "main")]
    assert vm.violations == []


def test_natives_on_three_threads_use_jni_at_the_same_time(ws, runtimes):
    churn = f"native {PROBE} churn0 (I)I 20000"
    vm = probe_run(ws, runtimes, f"thread a {churn}\nthread b {churn}\n{churn}\njoin a\njoin b\n")
    assert vm.out == ["result: 20000"] * 3
    assert sorted(e["thread"] for e in vm.natives) == ["a", "b", "main"]
    assert vm.violations == [] and vm.run.code == 0
    assert vm.events("DestroyJavaVM")[0]["unreleasedBuffers"] == 0


def test_natives_on_many_threads_that_end_together_and_the_run_still_ends(ws, runtimes):
    """The threads' per-thread state once damaged the heap as they ended: now
    and then the VM crashed, or the process hung at exit after DestroyJavaVM."""
    names = [f"t{i}" for i in range(12)]
    churn = f"native {PROBE} churn0 (I)I 2000"
    script = "".join(f"thread {name} {churn}\n" for name in names) + "".join(f"join {name}\n" for name in names)
    vm = probe_run(ws, runtimes, script, timeout=30)
    assert vm.run.code == 0, vm.run.stderr
    assert vm.out == ["result: 2000"] * 12 and vm.violations == []


@pytest.mark.parametrize("library", [TESTVM_JVM, TESTVM_JLI, TESTNATIVES], ids=lambda path: path.name)
def test_the_test_vm_leaves_no_destructor_for_the_end_of_a_thread(library):
    """mingw's emulated TLS frees a thread's thread_local storage before it
    runs the destructors registered for it, which then free whatever was
    allocated there since: the test VM keeps no thread_local with a destructor."""
    nm = {32: "i686-w64-mingw32-nm", 64: "x86_64-w64-mingw32-nm"}[WIDTH]
    symbols = subprocess.run([nm, str(library)], capture_output=True, text=True, check=True).stdout
    assert " T " in symbols  # the symbol table was there to read
    # "___cxa_thread_atexit" on 32-bit, where C names carry a leading underscore.
    assert "__cxa_thread_atexit" not in symbols


def test_without_the_switch_unregistered_natives_stay_unbound(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), script=f"{ECHO} x\n")
    assert vm.out == [f"native not registered: {PROBE}.echo0(Ljava/lang/Object;)Ljava/lang/Object;"]
    assert [(e["method"], e["binding"]) for e in vm.natives] == [("echo0", "unbound")]


@pytest.mark.parametrize("bind", [False, True], ids=["registration only", "bindExports"])
def test_natives_of_the_launcher_by_registration_or_by_its_exports(ws, runtimes, bind):
    """A native of the launcher itself: registered when its class was, else
    bound from the launcher's export table when the switch is on."""
    from testvm import launcher_exports, native_table
    script = ("native Win32CommunicationBackend getCurrentProcessId0 ()I\nshow pid\n"
              "native Win32CommunicationBackend getInvalidHandle0 ()J\n")
    vm = run_vm(ws, vm_runtime(runtimes), {**INSTALLER, **({"123": bind_exports()} if bind else {})}, script=script)
    registered = {e["class"] for e in vm.events("RegisterNatives") if e["result"] == 0}
    package = "com/ferrovane/runtime/installer/platform/win32/"
    for method, expected in [("getCurrentProcessId0", vm.value("pid")), ("getInvalidHandle0", -1)]:
        row = next(r for r in native_table()["launcher"] if r["method"] == method)
        call = next(e for e in vm.natives if e["method"] == method)
        if package + "Win32CommunicationBackend" in registered:
            assert (call["binding"], call["result"]) == ("RegisterNatives", expected)
        elif bind and row["export"] in launcher_exports():
            assert (call["binding"], call["result"]) == ("exports", expected)
        else:
            assert call["binding"] == "unbound" and "result" not in call
            assert f"native not registered: {row['class']}.{method}{row['descriptor']}" in vm.out
    assert vm.violations == [] and vm.run.code == 0



@pytest.mark.parametrize("how, function, what", [
    (1, "Call...MethodV", "wrong result type for intValue()I"),
    (2, "Call...MethodV", "instance method intValue"),
    (3, "Call...MethodV", "intValue is not a method of [Z"),
    (4, "Get...ArrayElements", "array of another element type: [Z"),
    (5, "GetObjectArrayElement", "not an array of references: [Z"),
    (6, "misuse0", "1 local frames pushed and not popped"),
    (7, None, None),
    (8, "Get...Field", "wrong type for field value I"),
], ids=["result type", "static call of an instance method", "other class", "element type", "not references",
        "frame left pushed", "no misuse", "field type"])
def test_misuse_of_ids_and_arrays(ws, runtimes, how, function, what):
    vm = probe_run(ws, runtimes, f"native {PROBE} misuse0 (I)V {how}\n")
    violations = [(v["function"], v["what"]) for v in vm.violations]
    assert violations == ([] if what is None else [(function, what)])
    assert vm.results == [None]


@pytest.mark.parametrize("length, result", [
    (3, {"hex": "000000"}), (0, {"hex": ""}),
    (-1, "java.lang.NegativeArraySizeException: -1"), (0x7fffffff, "java.lang.OutOfMemoryError: Java heap space"),
])
def test_arrays_java_cannot_make_throw(ws, runtimes, length, result):
    vm = probe_run(ws, runtimes, f"native {PROBE} newBytes0 (I)[B {length}\n")
    assert vm.results == [result]
    assert vm.violations == []


@pytest.mark.parametrize("function, call", [
    ("NewObject", "box0 (I)Ljava/lang/Object; 1"),
    ("NewByteArray", "newBytes0 (I)[B 3"),
    ("GetBooleanArrayElements", "invertBooleans0 ([Z)V [true]"),
    ("GetStringChars", "await0 (Ljava/lang/String;I)Z x 0"),
])
def test_jni_functions_a_test_makes_fail(ws, runtimes, function, call):
    vm = probe_run(ws, runtimes, f"native {PROBE} {call}\n", {"123": f"{bind_exports(TESTNATIVES)} -Dtestvm.fail={function}"})
    assert vm.results == [f"java.lang.OutOfMemoryError: {function}"]
    assert vm.violations == []
