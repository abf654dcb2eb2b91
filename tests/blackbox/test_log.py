"""The diagnostic log: name and numbering, format, and when it stays."""
import re

import pytest

from conftest import win_path
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)

NO_RUNTIME = 83


def test_log_takes_first_free_number(ws):
    for n in (1, 2, 3):
        (ws.tmp / f"fvn_nlog_{n}.log").write_text("older run")
    run = ws.run(ws.pack(), "-q")
    assert (ws.tmp / "fvn_nlog_4.log").exists()
    assert run.log.startswith("Started executable")


def test_log_format(ws):
    exe = ws.pack()
    run = ws.run(exe, "-q")
    raw = (ws.tmp / "fvn_nlog_1.log").read_bytes()
    assert raw.startswith(b"\xef\xbb\xbf")
    assert b"\n" not in raw.replace(b"\r\n", b"")
    lines = raw[3:].decode("utf-8").split("\r\n")
    assert re.fullmatch(r"Started executable " + re.escape(win_path(exe)) +
                        r" at \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}", lines[0])
    assert lines[1] == ""
    assert lines[-1] == ""
    body = lines[2:-1]
    assert body and all(re.match(r"\[\d+:\d{1,3}\] ", l) for l in body)
    assert "[0:" in body[0]
    errors = [l for l in body if "ERROR: " in l]
    assert any(re.fullmatch(r"\[\d+:\d+\] ERROR: No JRE found", l) for l in errors)


@pytest.mark.parametrize("env, kept", [
    ({}, False),
    ({"FERROVANE_LOG": "yes"}, True),
    ({"MOKRU_LOG": "yes"}, True),
    ({"FERROVANE_LOG": "YES"}, False),
    ({"FERROVANE_LOG": "yes "}, False),
])
def test_log_kept_only_when_asked(ws, env, kept):
    run = ws.run(ws.pack(), "-q", env=env, keep_log=False)
    assert run.code == NO_RUNTIME
    assert bool(run.logs) == kept


def test_log_kept_after_fatal_exit(ws, found_runtime):
    exe = ws.pack({"config": {"107": "0"}})
    run = ws.run(exe, keep_log=False, env=found_runtime)
    assert run.code == 1
    assert run.logs and "Could not start JVM" in run.log


@pytest.mark.parametrize("kind, caption", [("i", "ferrovane"), ("e", "mokru")])
def test_create_log_switch_offers_the_log(ws, kind, caption):
    exe = ws.pack({"config": {"2001": kind}})
    run = ws.run(exe, "-create-fvn-log -q", press=["No"], keep_log=False)
    log = win_path(ws.tmp / "fvn_nlog_1.log")
    assert run.message_boxes() == [(caption, f"The following log file will be created:\n\n{log}\n\n"
                                             "Do you want to open an Explorer window?")]
    assert run.logs, "asking for the log's name keeps it"
    assert run.code == NO_RUNTIME


def test_create_log_switch_only_as_first_argument(ws):
    run = ws.run(ws.pack(), "-q -create-fvn-log", keep_log=False)
    assert run.message_boxes() == []
    assert not run.logs
