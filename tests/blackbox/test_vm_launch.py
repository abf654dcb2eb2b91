"""VM creation and main: the VM thread's stack, main's arguments, what the
launcher hands the Java side, the registration of the natives, and the
failures (exception out of main, missing class or method, no VM)."""
import pefile
import pytest

from conftest import pointer_text, win_path
from testvm import INSTALLER, first_missing_native, run_vm, runtimes, vm_runtime  # noqa: F401

MESSAGES = {"1010": "The main class could not be loaded.", "1011": "The main method was not found."}
VM_NOT_STARTED = "The Java VM could not be started."
# Wine reserves at least 1 MB for a thread stack, in 64 KB steps.
WINE_MINIMUM_STACK = 1 << 20


def reserved_stack(requested, exe):
    if requested == 0:
        return pefile.PE(str(exe), fast_load=True).OPTIONAL_HEADER.SizeOfStackReserve
    size = max(requested, WINE_MINIMUM_STACK)
    return (size + 0xFFFF) // 0x10000 * 0x10000


@pytest.mark.parametrize("options, used", [
    ("-Xss1m", 1 << 20), ("-Xss512k", 512 << 10), ("-Xss100", 65536), ("-Xss0", 0), ("-Xss1x", 0), ("-Xss4g", 0),
    ("-Xss1m -Xss3m", 3 << 20), ("-Xss3m -Xss1m", 1 << 20), ("-Xss3m -Xss4g", 0), ("-Xss3M -Xss1x", 3 << 20),
])
def test_stack_of_the_vm_thread(ws, runtimes, options, used):
    vm = run_vm(ws, vm_runtime(runtimes), {"123": options})
    assert f"used stack size {used}" in vm.run.log_lines()
    assert vm.created["stackReserve"] == reserved_stack(used, ws.root / "setup.exe")


LAUNCHER_ARGUMENTS = {"107": "1", "122": "com.example.Main", "102": "1", "103": "$stderr", "104": "1",
                      "105": "logs\\out.txt", "106": "1"}


@pytest.mark.parametrize("java_options", [True, False], ids=["-J as VM options", "-J passed on"])
def test_arguments_of_main(ws, runtimes, java_options):
    config = {**LAUNCHER_ARGUMENTS, "124": 'first "second arg" ${FERROVANE_EXEDIR}x'}
    if java_options:
        config["125"] = "1"
    vm = run_vm(ws, vm_runtime(runtimes), config, "-q -J-Xmx64m -Dsun.locale.formatasdefault=false user1",
                script="args\n")
    exe = win_path(ws.root / "setup.exe")
    expected = ["true", "com.example.Main", "$stderr", win_path(ws.root / "logs" / "out.txt"), "true", exe,
                "first", "second arg", win_path(ws.root) + "\\x", "-q"] + ([] if java_options else ["-J-Xmx64m"]) + ["user1"]
    assert vm.main_args == expected
    assert vm.out == [f"arg {i}: {a}" for i, a in enumerate(expected)]
    assert ("-Xmx64m" in vm.options) == java_options
    assert f"param count: {len(expected)}" in vm.run.log_lines()
    assert vm.run.code == 0


def test_launcher_arguments_when_switched_off(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), {"107": "5", "133": "1", "122": "app.mod/com.example.Main", "103": "x.txt"})
    assert vm.main_args == ["false", "/app.mod/com.example.Main", "", "", "false", win_path(ws.root / "setup.exe"), "-q"]


def test_java_side_gets_executable_and_unicode_module_name(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), INSTALLER, script="property mokru.moduleName\n", name="setup\u03a9.exe")
    exe = win_path(ws.root / "setup\u03a9.exe")
    narrow = next(o for o in vm.options if o.startswith("-Dmokru.moduleName="))[len("-Dmokru.moduleName="):]
    assert "\u03a9" not in narrow and "?" not in narrow and narrow.lower().endswith(".exe")  # the 8.3 form
    assert vm.events("setStaticField") == [{"event": "setStaticField", "class": "com/mokru/runtime/util/WinDel",
                                            "field": "externalExecutable", "value": exe}]
    assert vm.out == ["mokru.moduleName=" + exe]
    assert vm.violations == []


def test_splash_text_settings(ws, runtimes):
    config = {"108": "1", "163": "1", "10109": "10", "10110": "20", "10111": "L\u00e4dt \u00a9", "10113": "12",
              "10114": "255,0,0", "10115": "1", "10116": "30", "10117": "40", "10118": "Second", "10120": "14",
              "10121": "0,0,255", "10122": "2"}
    vm = run_vm(ws, vm_runtime(runtimes), config)
    assert vm.calls("initAwtSplashConfig") == [["true", "true", "L\u00e4dt \u00a9", "10", "20", "255,0,0", "12", "1",
                                                 "Second", "30", "40", "0,0,255", "14", "2"]]
    assert vm.violations == []


def test_no_splash_settings_without_key_108(ws, runtimes):
    assert run_vm(ws, vm_runtime(runtimes), {"163": "1"}).calls("initAwtSplashConfig") == []


def test_launcher_kind_registers_no_natives(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), {"2001": "e"})
    assert vm.calls("initFromLauncher") == []
    assert not [c for c in vm.found_classes() if "/platform/win32/" in c]
    assert "load helper dll" not in vm.run.log_lines()
    assert vm.main_args and vm.events("DestroyJavaVM")


@pytest.mark.parametrize("config", [INSTALLER, {}], ids=["explicit", "packer-default"])
def test_installer_kind_registers_natives(ws, runtimes, config):
    vm = run_vm(ws, vm_runtime(runtimes), config)
    lines = vm.run.log_lines()
    # The executable's own module, at its preferred base (a 64-bit address on x86-64).
    base = pefile.PE(str(ws.root / "setup.exe"), fast_load=True).OPTIONAL_HEADER.ImageBase
    assert f"helper dll (in-module) {pointer_text(base)}" in lines
    missing = first_missing_native()
    if missing is None:
        assert vm.calls("initFromLauncher") == [["true"]]
        assert "ERROR: registering helper dll failed" not in lines
        assert [e["result"] for e in vm.events("RegisterNatives")] == [0] * 16
    else:
        # Registration stops at the first native not built yet and tells the Java side.
        assert vm.calls("initFromLauncher") == [["true"], ["false"]]
        at = lines.index("ERROR: did not find " + missing["jni"])
        assert lines[at + 1] == "ERROR: registering helper dll failed"
        registered = [e["class"] for e in vm.events("RegisterNatives")]
        assert missing["class"] not in registered and all(e["result"] == 0 for e in vm.events("RegisterNatives"))
    assert vm.violations == []
    assert vm.run.code == 0


def test_missing_platform_class_leaves_no_exception_for_main(ws, runtimes):
    hidden = "com/ferrovane/runtime/installer/platform/win32/FileVersion"
    vm = run_vm(ws, vm_runtime(runtimes), {**INSTALLER, "123": f"-Dtestvm.hide={hidden}"}, script="print main ran\n")
    lines = vm.run.log_lines()
    assert f"ERROR: could not load class {hidden}" in lines
    assert vm.calls("initFromLauncher") == [["true"], ["false"]]
    assert vm.out == ["main ran"]
    assert vm.violations == [] and vm.run.code == 0


def test_exception_from_main(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), INSTALLER, script="print before\nthrow java.lang.IllegalStateException setup "
                                                          "failed\nprint not reached\n")
    lines = vm.run.log_lines()
    at = lines.index("ERROR: an exception occurred")
    assert lines[at + 1:at + 4] == ["ERROR: java.lang.IllegalStateException: setup failed", "ERROR: could not call main",
                                    "ERROR: Could not start JVM"]
    assert vm.out == ["before"]
    assert [e["text"] for e in vm.events("ExceptionDescribe")] == ["java.lang.IllegalStateException: setup failed"]
    assert 'Exception in thread "main" java.lang.IllegalStateException: setup failed' in vm.run.stderr
    assert vm.events("DestroyJavaVM") == []
    assert VM_NOT_STARTED in vm.run.stdout + vm.run.stderr
    assert vm.violations == []
    assert vm.run.code == 1


def test_exception_from_main_in_gui_mode_shows_message_1005(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), INSTALLER, "", script="throw java.lang.RuntimeException boom\n", press=["OK"])
    assert [text.split("\n")[0] for _, text in vm.run.message_boxes()] == [VM_NOT_STARTED]
    assert vm.run.code == 1


@pytest.mark.parametrize("option, error, message", [
    ("-Dtestvm.hide=com/ferrovane/runtime/launcher/WinLauncher", "could not find main class", MESSAGES["1010"]),
    ("-Dtestvm.hide=com/ferrovane/runtime/launcher/WinLauncher.main", "could not find main method", MESSAGES["1011"]),
    ("-Dtestvm.createResult=-1", "could not initialize JVM", VM_NOT_STARTED),
], ids=["no launcher class", "no main", "VM not created"])
def test_launch_failures(ws, runtimes, option, error, message):
    vm = run_vm(ws, vm_runtime(runtimes), {**INSTALLER, "123": option}, messages=MESSAGES)
    assert "ERROR: " + error in vm.run.log_lines()
    assert message in vm.run.stdout + vm.run.stderr
    assert vm.events("main") == []
    assert vm.run.code == 1


@pytest.mark.parametrize("function, what, logged", [
    ("NewObjectArray", "paramArray", []),
    ("NewString", "jstr", ["ERROR: could not create string for WinDel", "ERROR: could not create string for init module name"]),
])
def test_arguments_that_cannot_be_made_stop_the_process(ws, runtimes, function, what, logged):
    vm = run_vm(ws, vm_runtime(runtimes), {"123": f"-Dtestvm.fail={function}"})
    lines = vm.run.log_lines()
    assert f"ERROR: assertion failed: {what}" in lines
    assert all(line in lines for line in logged)
    assert f"Assertion failed: {what}, file src/c/windows/JavaVMLauncher" in vm.run.stdout + vm.run.stderr
    assert vm.events("main") == []
    assert vm.run.code == 1


def test_process_lives_until_the_java_side_ends_it(ws, runtimes):
    vm = run_vm(ws, vm_runtime(runtimes), INSTALLER, script="print bye\nexit 7\n")
    assert vm.out == ["bye"] and vm.run.code == 7
    assert vm.events("DestroyJavaVM") == []
    assert "calling main" in vm.run.log_lines() and "main returned" not in vm.run.log_lines()


SPLASH_SETTINGS = {"108": "1", "163": "1"}


@pytest.mark.parametrize("kind", ["e", "i"])
@pytest.mark.parametrize("method, config, logged, kinds", [
    ("WinLauncher.initAwtSplashConfig", SPLASH_SETTINGS, "initAwtSplashConfig", "ei"),
    ("Common.initFromLauncher", {}, "initFromLauncher", "i"),
    ("System.setProperty", {}, "System.setProperty", "ei"),
])
def test_exception_from_a_setup_call_is_reported_and_cleared(ws, runtimes, kind, method, config, logged, kinds):
    vm = run_vm(ws, vm_runtime(runtimes), {**config, "2001": kind, "123": f"-Dtestvm.throw={method}"},
                args="-q one two", script="args\n")
    lines = vm.run.log_lines()
    called = kind in kinds
    assert bool(vm.events("thrown")) == called
    assert (f"ERROR: {logged} threw" in lines) == called
    assert lines.count("ERROR: an exception occurred") == (1 if called else 0)
    assert vm.main_args[-2:] == ["one", "two"]
    assert vm.violations == []
    assert vm.run.code == 0
