"""Pipe natives (Win32CommunicationBackend) called from the Java side, with
a second process on the other end (tests/support/pipepeer, plain Win32 and
the block framing): blocks of 0 bytes, 1 byte, 64 KiB and 16 MiB both ways
byte-exact, either side listening, disconnect and close, the invalid
handle, and the liveness of a child process."""
import uuid

import pytest

from conftest import win_path
from natives import Var, run_natives
from platform_natives import printed, run_natives as run_vm_natives
from support_programs import PIPEPEER, TESTCHILD, call, eventually, report_lines, start_windows_program
from testvm import runtimes  # noqa: F401

SIZES = [0, 1, 64 << 10, 16 << 20]
INVALID = -1


def pipe(method, *args, into=None):
    return call("Win32CommunicationBackend", method, *args, into=into)


@pytest.fixture
def peer(ws):
    """peer(role, steps): the pipe peer started on a pipe of this test's own; returns (pipe path, report)."""
    started = []

    def start(role, steps):
        path = r"\\.\pipe\fvntest-" + uuid.uuid4().hex
        report = ws.root / f"peer-{len(started)}.txt"
        started.append(start_windows_program(PIPEPEER, win_path(report), role, path, *steps))
        if role == "listen":
            eventually(lambda: "listening" in report_lines(report), what="the peer's pipe")
        return path, report

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
        process.wait(timeout=30)


def echo_steps(sizes):
    """The peer sends each block and expects it back unchanged."""
    return [step for n in sizes for step in (f"send:{n}", f"expect:{n}")]


def pattern(n):
    """The bytes of the peer's "send:N", as the trace shows a byte array."""
    return {"hex": bytes(((i ^ i >> 8 ^ i >> 16 ^ n) * 31) & 0xFF for i in range(n)).hex()}


def echo_calls(handle, sizes):
    lines = []
    for i, _ in enumerate(sizes):
        lines += [pipe("readDataBlock0", Var(handle), into=f"b{i}"), pipe("writeDataBlock0", Var(handle), Var(f"b{i}"))]
    return lines


def test_listener_exchanges_blocks_with_a_client(ws, runtimes, peer):
    path, report = peer("connect", [*echo_steps(SIZES), "read", "send:3", "close"])
    vm, results = run_natives(ws, runtimes, [
        pipe("createListener0", path, into="h"),
        pipe("connectNamedPipe0", Var("h")),
        *echo_calls("h", SIZES),
        pipe("writeDataBlock0", Var("h"), "hex:00ff7f80"),
        pipe("readDataBlock0", Var("h")),
        # The peer has closed its end: the next read fails.
        pipe("readDataBlock0", Var("h")),
        pipe("disconnectNamedPipe0", Var("h")),
        pipe("closeHandle0", Var("h")),
    ])
    handle, connected, *exchanged = results[:2 + 2 * len(SIZES)]
    assert handle not in (INVALID, 0) and connected is True
    assert exchanged == [r for n in SIZES for r in (pattern(n), True)]
    assert results[2 + 2 * len(SIZES):] == [True, pattern(3), None, None, None]
    lines = report_lines(report)
    assert [line for line in lines if line.startswith("expect")] == [f"expect {n} ok" for n in SIZES]
    assert "read 4 00ff7f80" in lines and lines[-1] == "done"


def test_client_exchanges_blocks_with_a_listener_until_it_disconnects(ws, runtimes, peer):
    path, report = peer("listen", ["accept", *echo_steps(SIZES), "raw:ffffffff", "sleep:200", "disconnect"])
    vm, results = run_natives(ws, runtimes, [
        pipe("connectClient0", path, into="c"),
        *echo_calls("c", SIZES),
        # A negative length is no block.
        pipe("readDataBlock0", Var("c")),
        # The listener disconnects: reading and writing fail.
        pipe("readDataBlock0", Var("c")),
        pipe("writeDataBlock0", Var("c"), "hex:01"),
        pipe("closeHandle0", Var("c")),
    ])
    handle, *rest = results
    assert handle not in (INVALID, 0)
    assert rest == [r for n in SIZES for r in (pattern(n), True)] + [None, None, False, None]
    lines = report_lines(report)
    assert [line for line in lines if line.startswith("expect")] == [f"expect {n} ok" for n in SIZES]


def test_listener_takes_a_next_client_after_disconnecting(ws, runtimes, peer):
    path = r"\\.\pipe\fvntest-" + uuid.uuid4().hex
    first, second = ws.root / "first.txt", ws.root / "second.txt"
    lines = [
        pipe("createListener0", path, into="h"),
        # One instance only: a second listener on the same name fails.
        pipe("createListener0", path),
        pipe("connectNamedPipe0", Var("h")),
        pipe("writeDataBlock0", Var("h"), "hex:0a"),
        pipe("disconnectNamedPipe0", Var("h")),
        pipe("connectNamedPipe0", Var("h")),
        pipe("writeDataBlock0", Var("h"), "hex:0b"),
        pipe("closeHandle0", Var("h")),
    ]
    clients = []
    try:
        clients.append(start_windows_program(PIPEPEER, win_path(first), "connect", path, "read", "eof"))
        clients.append(start_windows_program(PIPEPEER, win_path(second), "connect", path, "read", "eof"))
        vm, results = run_natives(ws, runtimes, lines)
        assert results[1:] == [INVALID, True, True, None, True, True, None]
        eventually(lambda: "done" in report_lines(first) and "done" in report_lines(second), what="both clients")
        reads = sorted(line for f in (first, second) for line in report_lines(f) if line.startswith("read"))
        assert reads == ["read 1 0a", "read 1 0b"]
        # The disconnect ends the first client's connection (ERROR_PIPE_NOT_CONNECTED or ERROR_BROKEN_PIPE).
        assert {line for f in (first, second) for line in report_lines(f) if line.startswith("eof")} <= {"eof 233", "eof 109"}
    finally:
        for client in clients:
            if client.poll() is None:
                client.kill()
            client.wait(timeout=30)


def test_the_invalid_handle_does_nothing(ws, runtimes):
    vm, results = run_natives(ws, runtimes, [
        pipe("getInvalidHandle0"),
        pipe("readDataBlock0", INVALID),
        pipe("writeDataBlock0", INVALID, "hex:01"),
        pipe("connectNamedPipe0", INVALID),
        pipe("disconnectNamedPipe0", INVALID),
        pipe("closeHandle0", INVALID),
        # Only the low 32 bits count.
        pipe("readDataBlock0", 0xFFFFFFFF),
        pipe("createListener0", win_path(ws.root / "not-a-pipe")),
    ])
    assert results == [INVALID, None, False, False, None, None, None, INVALID]


def test_liveness_of_a_child_process(ws, runtimes):
    report = ws.root / "child.txt"
    child = start_windows_program(TESTCHILD, win_path(report), "none")
    try:
        pid = int(eventually(lambda: report_lines(report), what="the child's report")[0].split()[1])
        vm, results = run_natives(ws, runtimes, [
            pipe("isProcessAlive0", pid),
            call("Misc", "terminateProcesses0", [pid], True, 0),
            pipe("isProcessAlive0", pid),
            pipe("getCurrentProcessId0", into="self"),
            pipe("isProcessAlive0", Var("self")),
            pipe("isProcessAlive0", 0x7FFFFFF0),
        ])
        alive, terminated, after, _, self_alive, no_such = results
        assert (alive, terminated, after, self_alive, no_such) == (True, 1, False, True, False)
        child.wait(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=30)


def test_client_gives_up_when_no_pipe_appears(ws, runtimes):
    # 201 opening attempts half a second apart: about 100 s.
    path = r"\\.\pipe\fvntest-never-" + uuid.uuid4().hex
    vm, results = run_natives(ws, runtimes, [pipe("connectClient0", path)], timeout=240)
    assert results == [0]
    assert vm.run.stdout.count("could not open file") == 1
    assert f"could not open file 2 {path}\n" in vm.run.stdout.replace("\r\n", "\n")


def test_without_memory_for_byte_arrays(ws, runtimes, peer):
    # The VM's OutOfMemoryError stays pending, and no native makes a further JNI call after it.
    path, report = peer("connect", ["send:16", "read"])
    vm, results = run_natives(ws, runtimes, [
        pipe("createListener0", path, into="h"),
        pipe("connectNamedPipe0", Var("h")),
        pipe("readDataBlock0", Var("h")),
        pipe("writeDataBlock0", Var("h"), "hex:0102"),
        pipe("closeHandle0", Var("h")),
    ], exceptions=True, vm_options="-Dtestvm.fail=NewByteArray,GetByteArrayElements")
    handle, connected, read, written, closed = results
    assert handle != INVALID and connected is True and closed is None
    assert read.startswith("java.lang.OutOfMemoryError")
    assert written.startswith("java.lang.OutOfMemoryError")


def test_listener_takes_the_next_client_after_one_that_came_and_went(ws, runtimes):
    # The first client connects and closes before the listener waits: the
    # listener ends that connection and takes the next client (it used to
    # fail on every retry for five minutes). The listener waits on a thread
    # of its own while the main thread connects the next client.
    path = r"\\.\pipe\fvntest-" + uuid.uuid4().hex
    vm = run_vm_natives(ws, runtimes, [
        pipe("createListener0", path, into="h"),
        pipe("connectClient0", path, into="gone"),
        pipe("closeHandle0", Var("gone")),
        "thread listener " + pipe("connectNamedPipe0", Var("h")),
        pipe("connectClient0", path, into="next"),
        "join listener",
        "thread writer " + pipe("writeDataBlock0", Var("h"), "hex:0b"),
        pipe("readDataBlock0", Var("next")),
        "join writer",
        pipe("closeHandle0", Var("next")),
        pipe("closeHandle0", Var("h")),
    ], timeout=120)
    assert vm.run.code == 0 and vm.violations == []
    results = {call["method"]: call.get("result") for call in vm.natives if call["method"] != "connectClient0"}
    clients = [call["result"] for call in vm.natives if call["method"] == "connectClient0"]
    assert all(client not in (INVALID, 0) for client in clients) and len(clients) == 2
    assert (results["connectNamedPipe0"], results["writeDataBlock0"], results["readDataBlock0"]) == (True, True,
                                                                                                      {"hex": "0b"})


# Handles that are no server end of a pipe fail at once (they waited five
# minutes), with the system's reason: Wine's ERROR_NOT_SUPPORTED and ERROR_INVALID_FUNCTION.
@pytest.mark.parametrize("kind, error", [("file", 50), ("client-end", 1)])
def test_waiting_for_a_client_on_what_is_no_listener(ws, runtimes, peer, kind, error):
    if kind == "file":
        plain = ws.root / "plain.txt"
        plain.write_text("x")
        lines = [f"open-file r {win_path(plain)} -> handle"]
    else:
        path, _ = peer("listen", ["accept", "sleep:5000"])
        lines = [pipe("connectClient0", path, into="handle")]
    vm, results = run_natives(ws, runtimes, lines + [pipe("connectNamedPipe0", Var("handle"))], timeout=120)
    assert results[-1] is False
    assert printed(vm) == [f"could not connect named pipe {error}"]


def test_a_block_the_peer_never_reads_is_not_written(ws, runtimes, peer):
    # The peer takes the connection and closes it after a while without reading.
    path, report = peer("listen", ["accept", "sleep:2000", "close"])
    vm, results = run_natives(ws, runtimes, [pipe("connectClient0", path, into="c"),
                                             pipe("writeDataBlock0", Var("c"), "hex:0102"),
                                             pipe("closeHandle0", Var("c"))])
    assert results[1:] == [False, None]
    eventually(lambda: "closed" in report_lines(report), what="the peer's close")
    assert not [line for line in report_lines(report) if line.startswith("read")]
