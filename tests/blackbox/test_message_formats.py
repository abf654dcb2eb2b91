"""Messages the launcher formats printf-style (the download progress line,
the two explanations of the locate-or-download dialog) in an installer made
by hand, where the packer's check never ran: a text whose conversions do not
fit the launcher's arguments is shown as written, never formatted (a "%s"
in the progress line used to read a double as a pointer and crash)."""
import struct

import pytest

import appended
from download_server import MAIN_RAN, MESSAGES, installer, server  # noqa: F401

TITLE = "Example Setup"  # message 20013, the locate dialog's title
ADDRESS = "http://127.0.0.1:9/jre.tar.gz"  # offers a download, never fetched


# Locate, give up in the file dialog, then Cancel: a Cancel rule alone would
# fire on the progress dialog, which has the same caption.
CANCEL = ["--press-in-order", "--press", "Locate", "--press", f"{MESSAGES['20004']}=Cancel", "--press", f"{TITLE}=Cancel"]


def locate_dialogs(run):
    return [w for w in run.windows() if any(c.get("id") == 1005 for c in w["controls"])]


def with_message(exe, key, text):
    """The installer with message `key` (as packed from MESSAGES) replaced by `text`, checksum renewed."""
    data = exe.read_bytes()
    start = appended.image_end(data)
    old = MESSAGES[key]
    assert len(text) <= len(old)
    text = text.ljust(len(old))  # same length: no offset behind it moves
    payload = data[start + 20:]
    entry = struct.pack("<ii", int(key), 2 * len(old)) + old.encode("utf-16-le")
    assert payload.count(entry) == 1
    payload = payload.replace(entry, struct.pack("<ii", int(key), 2 * len(text)) + text.encode("utf-16-le"))
    exe.write_bytes(data[:start] + appended.header(payload) + payload)
    return exe


def refusal_logged(run, key):
    return any(l.startswith(f"ERROR: message {key} does not fit the arguments") for l in run.log_lines())


def test_progress_line_with_wrong_conversions_is_shown_as_written(ws, server):
    bad = "%s of %s (%d) %n"
    exe = with_message(installer(ws, server.url("/slow.tar.gz")), "20008", bad)
    run = ws.run(exe, press=["Download"])
    statuses = {run.control_text(e, 1002) for e in run.events if e["event"] == "window" and e["class"] == "MyDialogClass"}
    assert bad.ljust(len(MESSAGES["20008"])) in statuses, statuses
    assert refusal_logged(run, "20008")
    assert "download successful" in run.log_lines()
    assert MAIN_RAN in run.stdout
    assert run.code == 0


# message, download address, bad text
EXPLANATIONS = {
    "wide strings": ("20006", "", "%s%s%s%s%s%s"),
    "two narrow strings": ("20005", ADDRESS, "%S needs %S"),
    "a number": ("20006", "", "%d-bit"),
    "a width from the arguments": ("20005", ADDRESS, "%*S-bit"),
}


@pytest.mark.parametrize("case", EXPLANATIONS)
def test_locate_explanation_with_wrong_conversions_is_shown_as_written(ws, case):
    key, address, bad = EXPLANATIONS[case]
    exe = with_message(installer(ws, address), key, bad)
    run = ws.run(exe, driver_options=CANCEL)
    dialog = locate_dialogs(run)[0]
    assert run.control_text(dialog, 1003) == bad.ljust(len(MESSAGES[key]))
    assert refusal_logged(run, key)
    assert run.code == 1


def test_fitting_texts_are_formatted(ws):
    # The same path with a text that fits: formatted, nothing logged.
    exe = with_message(installer(ws, ""), "20006", "%5.1S-bit %%")
    run = ws.run(exe, driver_options=CANCEL)
    assert run.control_text(locate_dialogs(run)[0], 1003) == "    3-bit %" + " " * (len(MESSAGES["20006"]) - 12)
    assert not refusal_logged(run, "20006")
    assert run.code == 1
