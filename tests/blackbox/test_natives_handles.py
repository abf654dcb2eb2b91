"""Natives of Win32Handle under Wine: the installer's own open files with
their names, closing one by force, and the device path behind a DOS device
link."""
import re

from conftest import win_path
from platform_natives import native, results, run_natives
from testvm import runtimes  # noqa: F401

LIST = "()[Ljava/lang/Object;"
CLOSE = "(I)Z"
DEVICE = "(Ljava/lang/String;)Ljava/lang/String;"
STATUS_OBJECT_NAME_NOT_FOUND, STATUS_OBJECT_PATH_SYNTAX_BAD = "C0000034", "C000003B"


def handles(method, descriptor, *args):
    return native("Win32Handle", method, descriptor, *args)


def open_files(answer):
    """{handle: name} from list0's two arrays, checking that they pair up."""
    found = re.fullmatch(r"\[\[([\d, ]*)\], \[(.*)\]\]", answer)
    assert found, answer
    values = [int(v) for v in found.group(1).split(", ") if v]
    names = found.group(2).split(", ") if found.group(2) else []
    assert len(values) == len(names)
    return dict(zip(values, names))


def opened(vm):
    return [int(line.split()[-1]) for line in vm.out if line.startswith("opened handle ")]


def test_list_shows_files_the_java_side_opened(ws, runtimes):
    held, written = ws.root / "held.txt", ws.root / "written.txt"
    held.write_text("x")
    written.write_text("x")
    vm = run_natives(ws, runtimes, [f"open-file r {win_path(held)}", f"open-file rw {win_path(written)}",
                                    handles("list0", LIST)])
    read_handle, write_handle = opened(vm)
    files = open_files(results(vm)[0])
    assert files[read_handle] == "\\??\\" + win_path(held)
    # Read-write file handles have the access mask of synchronous pipes, whose
    # name query can hang: such handles are never listed.
    assert write_handle not in files
    assert all(name.startswith("\\??\\") for name in files.values())
    assert vm.violations == []


def test_close_a_handle(ws, runtimes):
    held = ws.root / "held.txt"
    held.write_text("x")
    vm = run_natives(ws, runtimes, [f"open-file r {win_path(held)}", handles("close0", CLOSE, 40000),
                                    handles("list0", LIST)])
    handle = opened(vm)[0]
    not_open, listed = results(vm)
    assert not_open == "false" and handle in open_files(listed)
    # The script cannot pass on a value it printed: a second run of the same
    # script gets the same handle value (checked below).
    vm = run_natives(ws, runtimes, [f"open-file r {win_path(held)}", handles("close0", CLOSE, handle),
                                    handles("close0", CLOSE, handle), handles("list0", LIST)])
    assert opened(vm) == [handle]
    closed, again, listed = results(vm)
    assert (closed, again) == ("true", "false")
    assert handle not in open_files(listed)
    assert vm.violations == []


def test_device_names(ws, runtimes):
    names = ["\\??\\C:", "\\??\\c:", "\\??\\Q:", "C:", None]
    vm = run_natives(ws, runtimes, [handles("getDeviceName0", DEVICE, name) for name in names])
    answers = results(vm)
    assert re.fullmatch(r"\\Device\\\w+", answers[0]), answers[0]
    assert answers[1:] == ["null"] * 4
    # Link names are matched case-sensitively; a relative name is refused.
    printed = [l for l in vm.run.stdout.splitlines() if not l.startswith("result: ")]
    assert printed == [f"could not open link \\??\\c: {STATUS_OBJECT_NAME_NOT_FOUND}",
                       f"could not open link \\??\\Q: {STATUS_OBJECT_NAME_NOT_FOUND}",
                       f"could not open link C: {STATUS_OBJECT_PATH_SYNTAX_BAD}"]
    assert vm.violations == []
