"""Process and window natives (Misc, Win32Exec) called from the Java side
against real child processes (tests/support/testchild): closing and
killing them, their windows, the list of running programs, the
environment, memory and disk figures, moves at the next reboot and the
reboot itself (in a scratch copy of the prefix: both act machine-wide)."""
import os
import re
import shutil
import uuid

import pytest

from conftest import WIDTH, WINE_ENV, win_path
from natives import Var, run_natives
from support_programs import TESTCHILD, call, eventually, report_lines, start_windows_program
from scratch_prefixes import SESSION_MANAGER, scratch_prefix  # noqa: F401  (fixture)
from testvm import runtimes  # noqa: F401
from widths import TESTCHILDREN

WINDOW_INFO = "com.ferrovane.api.windows.WindowInfo"
WS_VISIBLE, WS_CAPTION = 0x10000000, 0x00C00000
NO_SUCH_PID = 0x7FFFFFF0


def misc(method, *args):
    return call("Misc", method, *args)


class Child:
    def __init__(self, exe, report, mode, title):
        self.report = report
        self.process = start_windows_program(exe, win_path(report), mode, *([title] if title else []))
        first = eventually(lambda: report_lines(report), what=f"the {mode} child's report")[0]
        pid, hwnd = re.fullmatch(r"pid (\d+) hwnd (-?\d+)", first).groups()
        self.pid, self.hwnd = int(pid), int(hwnd)

    def running(self):
        return self.process.poll() is None

    def await_exit(self):
        self.process.wait(timeout=30)


@pytest.fixture
def child(ws):
    """child(mode, title=None): a started test child, ended at the end of the test."""
    exe = ws.root / "testchild.exe"
    shutil.copy(TESTCHILD, exe)
    started = []

    def start(mode, title=None):
        started.append(Child(exe, ws.root / f"child-{uuid.uuid4().hex[:8]}.txt", mode, title))
        return started[-1]

    start.exe = exe
    yield start
    for c in started:
        if c.running():
            c.process.kill()
            c.process.wait(timeout=30)


def test_forced_termination(ws, runtimes, child):
    windowed, windowless = child("window", "Forced"), child("none")
    vm, results = run_natives(ws, runtimes, [
        misc("terminateProcesses0", [windowed.pid, windowless.pid], True, 0),
        misc("terminateProcesses0", [NO_SUCH_PID], True, 0),
        misc("terminateProcesses0", [], True, 0),
    ])
    assert results == [1, 0, 1]
    windowed.await_exit()
    windowless.await_exit()


def test_polite_close_of_a_window_that_closes(ws, runtimes, child):
    windowed = child("window", "Polite")
    vm, results = run_natives(ws, runtimes, [misc("terminateProcesses0", [windowed.pid], False, 20000)])
    assert results == [1]
    windowed.await_exit()


def test_polite_close_that_runs_out_of_time(ws, runtimes, child):
    stubborn = child("stubborn", "Stubborn")
    vm, results = run_natives(ws, runtimes, [misc("terminateProcesses0", [stubborn.pid], False, 500)])
    assert results == [3]
    assert stubborn.running()


def test_polite_close_without_a_visible_window_posts_to_the_others_and_does_not_wait(ws, runtimes, child):
    windowed, windowless, hidden = child("window", "Closes"), child("none"), child("hidden", "Hidden")
    vm, results = run_natives(ws, runtimes, [
        misc("terminateProcesses0", [windowed.pid, windowless.pid], False, 20000),
        misc("terminateProcesses0", [hidden.pid], False, 20000),
    ])
    assert results == [0, 0]
    windowed.await_exit()  # its WM_CLOSE was posted all the same
    assert windowless.running() and hidden.running()


def test_polite_close_that_cannot_wait(ws, runtimes, child):
    stubborn = child("stubborn", "Many")
    vm, results = run_natives(ws, runtimes, [
        # One wait covers at most 64 processes: a longer list makes it fail.
        misc("terminateProcesses0", [stubborn.pid] * 65, False, 500),
        # A wait on no handles fails as well.
        misc("terminateProcesses0", [], False, 500),
    ])
    assert results == [2, 2]
    assert stubborn.running()


def test_top_level_windows_and_titles(ws, runtimes, child):
    family, untitled, hidden, windowless = (child("family", "Family \u00e9"), child("untitled"),
                                            child("hidden", "Only hidden"), child("none"))
    single = child("window", "Single")
    vm, results = run_natives(ws, runtimes, [
        misc("getTopLevelWindows0", WINDOW_INFO, family.pid),
        misc("getTopLevelWindows0", WINDOW_INFO, untitled.pid),
        misc("getTopLevelWindows0", WINDOW_INFO, hidden.pid),
        misc("getTopLevelWindows0", WINDOW_INFO, windowless.pid),
        misc("getWindowTitle0", single.pid),
        misc("getWindowTitle0", hidden.pid),
        misc("getWindowTitle0", windowless.pid),
    ])
    listed, no_title, only_hidden, none, title, hidden_title, no_window = results
    # The owned window and the hidden one are left out.
    assert [info["class"] for info in listed] == [WINDOW_INFO]
    fields = listed[0]["fields"]
    assert (fields["window"], fields["className"], fields["title"]) == (family.hwnd, "FvnTestChild", "Family \u00e9")
    assert fields["style"] & WS_VISIBLE and fields["style"] & WS_CAPTION == WS_CAPTION
    assert no_title == [None]  # a visible window without a title leaves its slot empty
    assert only_hidden is None and none is None
    assert (title, no_window) == ("Single", "")
    # Only hidden titled windows: the last one enumerated. Wine gives each GUI
    # thread a hidden "Default IME" window too.
    assert hidden_title in ("Only hidden", "Default IME")


def test_restoring_a_minimized_window(ws, runtimes, child):
    minimized = child("minimized", "Minimized")
    vm, results = run_natives(ws, runtimes, [misc("setForegroundWindow0", minimized.hwnd), misc("toFront0"),
                                  misc("broadcastSettingChange0")])
    assert results == [None, None, None]
    eventually(lambda: "restored" in report_lines(minimized.report), what="the window restored")


# The process-status library, or tool help where it is missing (a disabled psapi.dll), and the widths of
# the children each lists: the process-status names all; tool help reads each process's first module, which
# Wine gives only for processes of the caller's width (Windows, for a 32-bit caller, only of its own too).
LISTERS = {"process-status": ({}, (32, 64)),
           "tool-help": ({"WINEDLLOVERRIDES": WINE_ENV["WINEDLLOVERRIDES"] + ";psapi="}, (WIDTH,))}


@pytest.mark.parametrize("env, listed", LISTERS.values(), ids=LISTERS.keys())
def test_running_programs_list_started_children(ws, runtimes, env, listed):
    # A child of each width, and each again from an image named ".tmp" (which is named again through its main
    # module). (Wine also reads a 64-bit child's main module for a 32-bit process; Windows refuses that, and
    # there the 32-bit launcher keeps the ".tmp" name.) The entries are built in structures of the
    # launcher's width (tool help's entries hold pointers).
    started, expected = [], []
    try:
        for width, source in TESTCHILDREN.items():
            for exe in (ws.root / f"child{width}.exe", ws.root / f"child{width}.tmp"):
                shutil.copy(source, exe)
                report = exe.with_suffix(exe.suffix + ".txt")
                started.append(start_windows_program(exe, win_path(report), "none"))
                pid = int(eventually(lambda: report_lines(report), what=f"the child {exe.name}")[0].split()[1])
                if width in listed:
                    expected.append(f"{pid} {win_path(exe)}")
        vm, results = run_natives(ws, runtimes, [misc("getRunningModules0", False), misc("getRunningModules0", True)],
                                  env=env)
    finally:
        for process in started:
            process.kill()
            process.wait(timeout=30)
    for listing in results:
        assert [entry for entry in expected if entry not in listing] == [], listing


def long_with_upper_half(upper, low):
    """The Java long whose upper 32 bits are `upper` and whose lower ones are those of `low`."""
    value = (upper << 32) | (low & 0xFFFFFFFF)
    return value - (1 << 64) if value >= 1 << 63 else value


# The sign extension of a 32-bit value, none, and stray bits.
UPPER_HALVES = [0xFFFFFFFF, 0, 1, 0x12345678]


def test_handles_are_read_from_their_low_half(ws, runtimes, child):
    """A handle the Java side hands back counts by its low 32 bits, sign-extended, on both widths (window
    and kernel handles have 32 significant bits on x86-64 too): the pseudo handle of the process in each
    form, and a window whose handle came with a stray upper half."""
    minimized = child("minimized", "Minimized")
    vm, results = run_natives(ws, runtimes, [misc("getPidFromHandle0", long_with_upper_half(upper, -1))
                                             for upper in UPPER_HALVES] +
                              [call("Win32CommunicationBackend", "getCurrentProcessId0"),
                               misc("setForegroundWindow0", long_with_upper_half(0x12345678, minimized.hwnd))])
    *pids, own, _ = results
    assert pids == [own] * len(UPPER_HALVES) and own > 0
    eventually(lambda: "restored" in report_lines(minimized.report), what="the window restored")


def test_environment_entries_equal_the_block_a_child_inherits(ws, runtimes, child):
    # cmd's "cd" adds the "=C:" entry of the current directory, as on Windows.
    dump, named_dump = ws.root / "env.txt", ws.root / "env-named.txt"
    exe = ws.root / "setup.exe"
    vm, results = run_natives(ws, runtimes, [
        call("Win32Exec", "launch0", None, f"{win_path(child.exe)} {win_path(dump)} env"),
        call("Win32Exec", "launch0", win_path(child.exe), f"testchild {win_path(named_dump)} env"),
        call("Win32Exec", "launch0", None, win_path(ws.root / "missing.exe")),
        misc("getEnvVarPairs0"),
    ], cmdline=f'cmd /c "cd /d {win_path(ws.root)} && {win_path(exe)} -q"')
    launched, named, missing, pairs = results
    assert (launched, named, missing) == (0, 0, 2)
    eventually(lambda: dump.exists() and named_dump.exists(), what="the children's environment")
    entries = dump.read_text(encoding="utf-8").split("\0")[:-1]
    assert named_dump.read_text(encoding="utf-8").split("\0")[:-1] == entries
    assert f"=C:={win_path(ws.root)}" in entries
    assert pairs == entries


def test_memory_and_disk_figures(ws, runtimes):
    vm, results = run_natives(ws, runtimes, [
        misc("getPhysicalMemory0"),
        misc("getFreeDiskSpace0", win_path(ws.root)),
        misc("getFreeDiskSpace0", win_path(ws.root / "missing" / "dir")),
        misc("getFreeDiskSpace0", "Q:\\"),
        misc("getPidFromHandle0", -1),  # the pseudo handle of the current process
        misc("getPidFromHandle0", 0x1234),
        call("Win32CommunicationBackend", "getCurrentProcessId0"),
    ])
    memory, free, missing, no_drive, own_pid, bogus, current = results
    # Wine reports the host's memory, counted in pages of its own (a page less here).
    host_memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    assert abs(memory - host_memory) <= 1 << 16
    stat = os.statvfs(ws.root)
    host_free = stat.f_bavail * stat.f_frsize
    # Other tests write to the same disk meanwhile.
    assert abs(free - host_free) < max(host_free // 20, 1 << 30)
    assert missing == no_drive == -1
    assert own_pid == current and bogus == 0


def pending_renames(prefix):
    out = prefix.reg("query", SESSION_MANAGER, "/v", "PendingFileRenameOperations")
    assert out and "REG_MULTI_SZ" in out, out
    return out.split("REG_MULTI_SZ", 1)[1].strip().split("\\0")


def test_moves_at_reboot_and_the_reboot(ws, runtimes, scratch_prefix):
    prefix = scratch_prefix("natives-reboot")
    source, target, doomed = ws.root / "source.txt", ws.root / "target.txt", ws.root / "doomed.txt"
    source.write_text("moved")
    doomed.write_text("deleted")
    vm, results = run_natives(ws, runtimes, [
        misc("moveWithDelayUntilReboot0", win_path(source), win_path(target)),
        misc("moveWithDelayUntilReboot0", win_path(doomed), None),
    ], env=prefix.env)
    assert results == [True, True]
    renames = pending_renames(prefix)
    # No "!" before the target: an existing target is not replaced.
    assert renames[:3] == ["\\??\\" + win_path(source), "\\??\\" + win_path(target), "\\??\\" + win_path(doomed)]
    assert all(r == "" for r in renames[3:])  # the deletion's empty target
    assert source.exists() and doomed.exists()

    run_natives(ws, runtimes, [misc("reboot0")], env=prefix.env, name="reboot.exe")
    # The restart runs the pending renames.
    eventually(lambda: not doomed.exists() and target.exists())
    assert target.read_text() == "moved" and not source.exists()


def test_window_handle_through_the_awt_peer(ws, runtimes, child):
    window, other = child("window", "Peer"), child("window", "Other peer")
    component, get_hwnd = "java.awt.Component", "method:sun.awt.windows.WComponentPeer.getHWnd()J"
    vm, results = run_natives(ws, runtimes, [
        # A class without the field: null, and the look-up is tried again next time.
        call("WinGuiHelper", "getPeer0", window.hwnd, "java.lang.String"),
        call("WinGuiHelper", "getPeer0", window.hwnd, component, into="peer"),
        # Once the field is known the class argument is not looked at.
        call("WinGuiHelper", "getPeer0", other.hwnd, "java.lang.String"),
        call("WinGuiHelper", "getPeer0", None, component),
        call("WinGuiHelper", "getHwnd0", Var("peer"), None),
        call("WinGuiHelper", "getHwnd0", Var("peer"), get_hwnd),
        call("WinGuiHelper", "getHwnd0", f"peer:{other.hwnd}", None),
        call("WinGuiHelper", "getHwnd0", None, get_hwnd),
    ])
    missing_field, peer, other_peer, no_window, no_method, hwnd, other_hwnd, no_peer = results
    assert missing_field is None and no_window is None
    assert peer == {"class": "sun.awt.windows.WComponentPeer", "fields": {"hwnd": window.hwnd}}
    assert other_peer["fields"] == {"hwnd": other.hwnd}
    assert (no_method, hwnd, other_hwnd, no_peer) == (0, window.hwnd, other.hwnd, 0)


# Only a peer of the method's class is called, on the call that finds the
# method and on later ones: an object of another kind answers 0.
@pytest.mark.parametrize("peer, hwnd", [("peer:4660", 4660), ("text:nopeer", 0), ("class:java.lang.String", 0),
                                        ("awtwindow:4660", 0)], ids=["peer", "string", "class", "window"])
def test_window_handle_only_from_a_peer(ws, runtimes, peer, hwnd):
    get_hwnd = "method:sun.awt.windows.WComponentPeer.getHWnd()J"
    vm, results = run_natives(ws, runtimes, [call("WinGuiHelper", "getHwnd0", peer, get_hwnd),
                                             call("WinGuiHelper", "getHwnd0", peer, None)])
    assert results == [hwnd, hwnd]


def test_without_memory_for_java_objects(ws, runtimes, child):
    # The VM's OutOfMemoryError stays pending, and no native makes a further JNI call after it.
    windowed = child("window", "No memory")
    vm, results = run_natives(ws, runtimes, [
        misc("getTopLevelWindows0", WINDOW_INFO, windowed.pid),
        misc("terminateProcesses0", [windowed.pid], True, 0),
        misc("getFreeDiskSpace0", win_path(ws.root)),
        misc("moveWithDelayUntilReboot0", win_path(ws.root / "a.txt"), None),
        call("Win32Exec", "launch0", None, win_path(child.exe)),
    ], exceptions=True, vm_options="-Dtestvm.fail=NewObject,GetIntArrayElements,GetStringChars")
    assert [o.split(":")[0] for o in results] == ["java.lang.OutOfMemoryError"] * 5
    assert windowed.running()  # its id list could not be read
