"""Deletion mode ("__fvn_windel LIST") and reboot mode ("__fvn_reboot").

Runs that schedule deletions at reboot, write the reboot check record or
restart Windows use a scratch copy of the prefix with its own wineserver, so
the shared prefix keeps no pending renames and other tests see no restart.
"""
import shutil

import pytest

from conftest import LAUNCHER, win_path
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)
from scratch_prefixes import nt_path, scratch_prefix  # noqa: F401 (fixture)
from support_programs import eventually

NO_RUNTIME = 83


def write_list(path, semaphore="", mode="none", question=(), failure=(), files=(), directories=(),
               newline="\r\n", bom=False):
    lines = [semaphore, mode, *question, "EOSMARKER", *failure, "EOSMARKER", *files]
    if directories:
        lines += ["", *directories]
    text = ("\ufeff" if bom else "") + newline.join(lines) + newline
    path.write_bytes(text.encode("utf-16-le"))
    return path


def make_files(*paths):
    for p in paths:
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text("x")
    return paths


def instance_semaphore(exe):
    """The semaphore a launcher without single-instance mode holds while it runs."""
    return "Local\\" + win_path(exe).lower().replace("\\", "_").replace(" ", "_") + "0"


def start_holder(ws, name, runtime_env, hold_ms=4000):
    """An installer that stops at its error box (semaphore claimed, exe in use) until OK is pressed;
    runtime_env names a runtime whose VM does not start (the `found_runtime` fixture)."""
    exe = ws.pack(name=name)
    holder = ws.start(exe, press=["OK"], press_delay=hold_ms, env=runtime_env)
    holder.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
    return exe, holder


def pressed(pending):
    return any(e["event"] == "pressed" for e in pending.events())


def deletion_args(list_file):
    return f"__fvn_windel {win_path(list_file)}"


# ---- deletion in the shared prefix (nothing resists for good) ----

@pytest.mark.parametrize("newline", ["\n", "\r\r\n"], ids=["lf", "cr-crlf"])  # the other lists use CR LF
def test_listed_files_then_directories_are_deleted(ws, newline):
    cleaner = ws.root / "cleaner.exe"
    shutil.copy(LAUNCHER, cleaner)
    top, spaced, inner_file, beside = make_files(ws.root / "a.txt", ws.root / "with space.txt",
                                                 ws.root / "outer" / "inner" / "b.txt", ws.root / "beside.txt")
    (ws.root / "empty").mkdir()
    listing = write_list(
        ws.root / "list.txt", newline=newline,
        files=[win_path(top), win_path(spaced), win_path(inner_file), "beside.txt", win_path(ws.root / "never.txt")],
        # "outer" is not empty until "inner" has gone: it goes in the next pass.
        directories=[win_path(ws.root / "outer"), win_path(ws.root / "outer" / "inner"), "",
                     win_path(ws.root / "empty")])
    run = ws.run(cleaner, deletion_args(listing))
    assert run.code == 0
    listed = [top, spaced, inner_file, beside, ws.root / "outer", ws.root / "empty", listing]
    assert [p for p in listed if p.exists()] == []
    assert cleaner.exists()
    assert run.windows() == []


@pytest.mark.parametrize("args, code, deletes", [
    ("__fvn_windel {list}", 0, True),
    ("__fvn_windel_trailing_text {list}", 0, True),   # the mode word is a prefix
    ("__fvn_windel\t{list}", 1, False),                # a tab does not split: two tokens, a normal start
    ("__fvn_windel {missing}", 0, False),              # no list: nothing to delete
])
def test_deletion_mode_on_the_command_line(ws, found_runtime, args, code, deletes):
    (target,) = make_files(ws.root / "target.txt")
    listing = write_list(ws.root / "list.txt", files=[win_path(target)])
    line = args.format(list=win_path(listing), missing=win_path(ws.root / "missing.txt"))
    run = ws.run(ws.pack(), line, press=["OK"], env=found_runtime)
    assert run.code == code
    assert target.exists() != deletes
    assert listing.exists() != deletes


@pytest.mark.parametrize("bom, waits", [
    (False, True),
    (True, False),   # a byte-order mark is part of the name, which then names no semaphore
])
def test_deletion_waits_while_the_listed_semaphore_exists(ws, found_runtime, bom, waits):
    holder_exe, holder = start_holder(ws, "holder.exe", found_runtime)
    (target,) = make_files(ws.root / "target.txt")
    listing = write_list(ws.root / "list.txt", semaphore=instance_semaphore(holder_exe), bom=bom,
                         files=[win_path(target)])
    deletion = ws.start(LAUNCHER, deletion_args(listing))
    deletion.wait_for(lambda e: e["event"] == "start")
    assert not pressed(holder), "the holder was released before the deletion started"
    eventually(lambda: not target.exists())
    # A click releases the semaphore, so seeing the click after the deletion is causal.
    assert pressed(holder) == waits
    assert deletion.wait().code == 0
    assert holder.wait().code == 1
    assert not listing.exists()


def test_file_in_use_is_deleted_in_a_later_pass(ws, found_runtime):
    busy_exe, holder = start_holder(ws, "busy.exe", found_runtime)
    (plain,) = make_files(ws.root / "plain.txt")
    listing = write_list(ws.root / "list.txt", files=[win_path(busy_exe), win_path(plain)])
    deletion = ws.start(LAUNCHER, deletion_args(listing))
    eventually(lambda: not plain.exists())
    # The first pass reached plain.txt after failing on the running exe.
    assert busy_exe.exists()
    assert holder.wait().code == 1
    run = deletion.wait()
    assert run.code == 0
    assert not busy_exe.exists() and not listing.exists()
    assert run.windows() == []


# ---- restarts and reboot deletion (scratch prefixes) ----

@pytest.mark.parametrize("args, mode, code, restarts", [
    ("__fvn_reboot", None, 0, True),
    ("__fvn_reboot -q", None, NO_RUNTIME, False),      # only the exact text is the reboot mode
    ("__fvn_windel {list}", "force_reboot", 0, True),  # even with nothing left over
    ("__fvn_windel {list}", "reboot_deletion", 0, False),
])
def test_restart(ws, scratch_prefix, args, mode, code, restarts):
    prefix = scratch_prefix("restart")  # each case schedules its own canary afresh
    canary = ws.root / "canary.txt"
    prefix.schedule_canary(ws, canary)
    (target,) = make_files(ws.root / "target.txt")
    listing = write_list(ws.root / "list.txt", mode=mode or "none", question=["Restart now?"],
                         failure=["Restart failed."], files=[win_path(target)])
    run = ws.run(ws.pack(), args.format(list=win_path(listing)), env=prefix.env)
    assert run.code == code
    if restarts:  # the restart runs the pending renames after the launcher has gone
        eventually(lambda: not canary.exists())
    else:
        assert canary.exists()
    assert run.message_boxes() == []
    assert prefix.reg_value("HKCU", "RebootCheckFile") is None
    if mode:
        assert not target.exists()


def test_resisting_entries_are_scheduled_for_reboot_in_the_last_pass(ws, scratch_prefix):
    answer_no, answer_yes = scratch_prefix("answer-no"), scratch_prefix("answer-yes")
    # Read-only files resist deletion for good.
    locked, family_file, held_yes = make_files(ws.root / "no" / "locked.txt",
                                               ws.root / "no" / "mkr42.tmp_dir" / "held.txt",
                                               ws.root / "yes" / "locked.txt")
    for p in (locked, family_file, held_yes):
        p.chmod(0o444)
    family_dir, full_dir = family_file.parent, ws.root / "dir-only" / "full"
    make_files(full_dir / "keep.txt")
    question = ["Restart now?", "", "Files remain."]
    listing = write_list(ws.root / "no" / "list.txt", mode="reboot_deletion", question=question,
                         failure=["Restart failed."], files=[win_path(locked), win_path(family_file)],
                         directories=[win_path(family_dir)])
    dir_listing = write_list(ws.root / "dir-only" / "list.txt", mode="reboot_deletion", question=question,
                             directories=[win_path(full_dir)])
    yes_listing = write_list(ws.root / "yes" / "list.txt", mode="reboot_deletion", question=["Restart now?"],
                             failure=["Restart failed."], files=[win_path(held_yes)])
    canary = ws.root / "yes" / "canary.txt"
    answer_yes.schedule_canary(ws, canary)

    no_run = ws.start(LAUNCHER, deletion_args(listing), press=["No"], env=answer_no.env, timeout=90)
    dir_run = ws.start(LAUNCHER, deletion_args(dir_listing), env=answer_no.env, timeout=90)
    yes_run = ws.start(LAUNCHER, deletion_args(yes_listing), press=["Yes"], env=answer_yes.env, timeout=90)

    family = [nt_path(family_file), nt_path(family_dir)]
    # The family's temporary paths are scheduled as soon as they resist; other files only in the last pass.
    eventually(lambda: set(family) <= set(answer_no.pending_deletions()))
    assert nt_path(locked) not in answer_no.pending_deletions()
    assert no_run.process.poll() is None

    no, dir_only, yes = no_run.wait(), dir_run.wait(), yes_run.wait()
    assert (no.code, dir_only.code, yes.code) == (0, 0, 0)
    assert no.message_boxes() == [("ferrovane", "Restart now?\n\nFiles remain.")]
    assert dir_only.message_boxes() == []   # a directory alone needs no reboot
    assert yes.message_boxes() == [("ferrovane", "Restart now?")]
    eventually(lambda: not canary.exists())  # Yes restarted

    check_file = answer_no.reg_value("HKCU", "RebootCheckFile")
    assert check_file and answer_no.reg_value("HKLM", "RebootCheckFile", view32=True) == check_file
    check_host = ws.tmp / check_file.rsplit("\\", 1)[1]
    assert check_file == win_path(check_host) and check_host.name.startswith("ide")
    assert check_host.read_bytes() == b""
    pending = answer_no.pending_deletions()
    for path in family + [nt_path(locked), nt_path(full_dir), nt_path(check_host)]:
        assert pending.count(path) == 1, path
    assert locked.exists() and full_dir.exists()
    assert not listing.exists() and not dir_listing.exists()
