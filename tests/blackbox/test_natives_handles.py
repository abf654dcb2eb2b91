"""Natives of Win32Handle under Wine: the installer's own open files with
their names, closing one by force, and the device path behind a DOS device
link."""
import re

from conftest import host_path, pointer_text, win_path
from platform_natives import Var, console_text, native, printed, run_natives
from scratch_prefixes import own_prefix, scratch_prefix  # noqa: F401  (fixtures)
from testvm import runtimes  # noqa: F401

LIST = "()[Ljava/lang/Object;"
CLOSE = "(I)Z"
DEVICE = "(Ljava/lang/String;)Ljava/lang/String;"
STATUS_OBJECT_NAME_NOT_FOUND, STATUS_OBJECT_PATH_SYNTAX_BAD = pointer_text(0xC0000034), pointer_text(0xC000003B)


def handles(method, descriptor, *args):
    return native("Win32Handle", method, descriptor, *args)


def open_files(answer):
    """{handle: name} from list0's two arrays, checking that they pair up."""
    values, names = answer
    assert len(values) == len(names)
    return dict(zip(values, names))


def test_list_shows_files_the_java_side_opened(ws, runtimes, own_prefix):
    held, written = ws.root / "held.txt", ws.root / "written.txt"
    held.write_text("x")
    written.write_text("x")
    vm = run_natives(ws, runtimes, [f"open-file r {win_path(held)} -> held", f"open-file rw {win_path(written)} -> rw",
                                    "show held", "show rw", handles("list0", LIST)], env=own_prefix)
    files = open_files(vm.results[0])
    # The NT form of the file's path; there C:\fvntests leaves the drive
    # (a link to the shared prefix's), so Wine names the file by its Z: path.
    name = files[vm.value("held")]
    assert name.startswith("\\??\\") and host_path(name[4:]).resolve() == held.resolve()
    # Read-write file handles have the access mask of synchronous pipes, whose
    # name query can hang: such handles are never listed.
    assert vm.value("rw") not in files
    assert all(name.startswith("\\??\\") for name in files.values())
    assert vm.violations == []


def test_close_a_handle(ws, runtimes, own_prefix):
    held = ws.root / "held.txt"
    held.write_text("x")
    vm = run_natives(ws, runtimes, [f"open-file r {win_path(held)} -> held", "show held",
                                    handles("close0", CLOSE, 40000), handles("list0", LIST),
                                    handles("close0", CLOSE, Var("held")), handles("close0", CLOSE, Var("held")),
                                    handles("list0", LIST)], env=own_prefix)
    handle = vm.value("held")
    not_open, before, closed, again, after = vm.results
    assert (not_open, closed, again) == (False, True, False)
    assert handle in open_files(before) and handle not in open_files(after)
    assert vm.violations == []


def test_device_names(ws, runtimes):
    names = ["\\??\\C:", "\\??\\c:", "\\??\\Q:", "C:", None]
    vm = run_natives(ws, runtimes, [handles("getDeviceName0", DEVICE, name) for name in names])
    assert re.fullmatch(r"\\Device\\\w+", vm.results[0]), vm.results[0]
    assert vm.results[1:] == [None] * 4
    # Link names are matched case-sensitively; a relative name is refused.
    assert printed(vm) == [f"could not open link \\??\\c: {STATUS_OBJECT_NAME_NOT_FOUND}",
                           f"could not open link \\??\\Q: {STATUS_OBJECT_NAME_NOT_FOUND}",
                           f"could not open link C: {STATUS_OBJECT_PATH_SYNTAX_BAD}"]
    assert vm.violations == []


def test_a_line_with_a_name_is_in_the_code_page_of_the_console(ws, runtimes):
    # As every other line the launcher writes (it wrote this one in UTF-8).
    name = "\\??\\fvn-caf\u00e9"
    vm = run_natives(ws, runtimes, [handles("getDeviceName0", DEVICE, name)])
    assert vm.results == [None]
    assert printed(vm) == [console_text(f"could not open link {name} {STATUS_OBJECT_NAME_NOT_FOUND}")]
