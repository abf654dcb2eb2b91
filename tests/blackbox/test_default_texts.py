"""An installer packed from a manifest without any messages: every dialog,
button and box the launcher shows has the packer's default text (read back
from the installer with the packer's inspect), formatted where the launcher
formats it."""
import json
import re
import subprocess

from conftest import PACK
from download_server import MAIN_RAN, server  # noqa: F401
from runtimes import runtimes  # noqa: F401 (fixture)
from testvm import INSTALLER, script_file


def texts(exe):
    report = json.loads(subprocess.run([str(PACK), "inspect", "--json", str(exe)], capture_output=True, text=True,
                                       check=True).stdout)
    return {m["key"]: m["text"] for m in report["messages"]}


def reports(run, window_class):
    return [e for e in run.events if e["event"] == "window" and e["class"] == window_class]


def test_dialogs_and_boxes_without_a_runtime(ws, runtimes):
    old = runtimes("old", "1.6.0_45")
    exe = ws.pack({"config": {"minJavaVersion": "1.8"}}, messages=False)
    t = texts(exe)
    chooser = t[20004]
    # Locate a runtime that is too old (an error box), then give up.
    presses = ["Locate...", f"{chooser}=Open", f"{t[1000]}=OK", "Locate...", f"{chooser}=Cancel", f"{t[20013]}=Cancel"]
    options = ["--press-in-order", "--text", f"{chooser}=#1148={old.win_java}"]
    for press in presses:
        options += ["--press", press]
    run = ws.run(exe, driver_options=options)
    progress = reports(run, "MyDialogClass")[0]
    assert (progress["caption"], run.control_text(progress, 1003), run.control_text(progress, 2)) == \
        (t[20013], t[20007], t[20012])
    locate = next(w for w in run.windows() if any(c.get("id") == 1005 for c in w["controls"]))
    explanation = t[20006].replace("%S", "32") + f" ({t[20019]} 1.8)"
    assert (locate["caption"], run.control_text(locate, 1003), run.control_text(locate, 1005),
            run.control_text(locate, 2)) == (t[20013], explanation, t[20011], t[20012])
    assert any(w["caption"] == chooser for w in run.windows())
    assert [(caption, text.split("\n\nLog: ")[0]) for caption, text in run.message_boxes()] == \
        [(t[1000], t[1016].replace("{0}", "32"))]
    # Not one blank text or button in either dialog (the icons aside).
    for w in (progress, locate):
        shown = [c for c in w["controls"] if c.get("visible") and c["class"] in ("Static", "Button") and c["id"] != -1]
        assert shown and all(c["text"] for c in shown), w
    assert run.code == 1


def test_download_texts(ws, server):
    exe = ws.pack({"config": {**INSTALLER, "runtimeDownloadUrl": server.url("/slow.tar.gz")},
                   "files": [script_file(f"print {MAIN_RAN}\nexit 0\n")]}, messages=False)
    t = texts(exe)
    run = ws.run(exe, press=["Download"])
    locate = next(w for w in run.windows() if any(c.get("id") == 1005 for c in w["controls"]))
    assert (run.control_text(locate, 1003), run.control_text(locate, 1004)) == (t[20005].replace("%S", "32"), t[20010])
    progress = reports(run, "MyDialogClass")
    assert t[20001] in {run.control_text(w, 1003) for w in progress}
    statuses = [run.control_text(w, 1002) for w in progress]
    assert t[20009] in statuses
    size = len(server.archive) / 1048576
    line = re.escape(t[20008]).replace(re.escape("%.1f"), r"\d+\.\d").replace(re.escape("%.0f%%"), r"\d+%") \
        .replace(re.escape("%.0f"), r"\d+")
    shown = [s for s in statuses if s and " MB of " in s]
    assert shown and all(re.fullmatch(line, s) and f"of {size:.1f} MB" in s for s in shown), (line, shown)
    assert MAIN_RAN in run.stdout
    assert run.code == 0
