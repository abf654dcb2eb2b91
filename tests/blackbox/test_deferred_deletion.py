"""Deletion mode ("__fvn_windel LIST") and reboot mode ("__fvn_reboot").

Runs that schedule deletions at reboot, write the reboot check record or
restart Windows use a scratch copy of the prefix with its own wineserver, so
the shared prefix keeps no pending renames and other tests see no restart.
"""
import os
import shutil
import subprocess
import time

import pytest

from conftest import DRIVE_C, LAUNCHER, PREFIX, WINE_ENV, win_path, wine
from runtimes import found_runtime, runtimes  # noqa: F401 (fixtures)

NO_RUNTIME = 83
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
REBOOT_CHECK_KEY = r"SOFTWARE\tarnwick\ferrovane"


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


def eventually(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not reached in time"
        time.sleep(0.05)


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


def nt_path(path):
    """How a path scheduled for deletion at reboot appears in the pending renames."""
    return "\\??\\" + win_path(path)


def deletion_args(list_file):
    return f"__fvn_windel {win_path(list_file)}"


# ---- scratch prefixes ----

class ScratchPrefix:
    def __init__(self, path):
        self.path = path
        self.env = {"WINEPREFIX": str(path)}

    def reg(self, *args):
        result = wine("reg", *args, env=self.env)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    def reg_value(self, root, value, view32=False):
        out = self.reg("query", f"{root}\\{REBOOT_CHECK_KEY}", "/v", value, *(["/reg:32"] if view32 else []))
        return out.split("REG_SZ", 1)[1].strip() if out else None

    def pending_deletions(self):
        """Sources of PendingFileRenameOperations, in order (each deletion pairs with an empty target)."""
        out = self.reg("query", SESSION_MANAGER, "/v", "PendingFileRenameOperations")
        if not out or "REG_MULTI_SZ" not in out:
            return []
        return [p for p in out.split("REG_MULTI_SZ", 1)[1].strip().split("\\0") if p]

    def schedule_canary(self, ws, canary):
        """A file that only a restart (which runs the pending renames) deletes."""
        canary.write_text("canary")
        data = (nt_path(canary) + "\0\0\0").encode("utf-16-le")
        reg_file = ws.root / "canary.reg"
        reg_file.write_text("Windows Registry Editor Version 5.00\r\n\r\n"
                            f"[{SESSION_MANAGER.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\r\n"
                            '"PendingFileRenameOperations"=hex(7):' + ",".join(f"{b:02x}" for b in data) + "\r\n",
                            encoding="utf-16")
        assert wine("regedit", "/s", win_path(reg_file), env=self.env).returncode == 0
        assert self.pending_deletions() == [nt_path(canary)]


def link_file(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def copy_present_file(src, dst):
    try:
        shutil.copy2(src, dst)
    except FileNotFoundError:
        pass  # removed meanwhile by a test running in the shared prefix


def copy_prefix(target):
    """Registry and drive copied, the big windows tree hard-linked (never written),
    and the tests' own directory linked so C:\\fvntests is the same in both prefixes."""
    target.mkdir()
    for name in (".update-timestamp", "system.reg", "user.reg", "userdef.reg"):
        shutil.copy2(PREFIX / name, target / name)
    shutil.copytree(PREFIX / "dosdevices", target / "dosdevices", symlinks=True)
    drive = target / "drive_c"
    drive.mkdir()
    (drive / "fvntests").symlink_to(DRIVE_C / "fvntests")
    shutil.copytree(DRIVE_C / "windows", drive / "windows", symlinks=True, copy_function=link_file)
    for name in ("users", "ProgramData", "Program Files", "Program Files (x86)"):
        shutil.copytree(DRIVE_C / name, drive / name, symlinks=True, copy_function=copy_present_file)


@pytest.fixture(scope="module")
def scratch_prefix(tmp_path_factory):
    """scratch_prefix(name): the module's scratch prefix of that name, made on first use."""
    made = {}

    def get(name):
        if name in made:
            return made[name]
        prefix = ScratchPrefix(tmp_path_factory.mktemp("prefix") / name)
        copy_prefix(prefix.path)
        env = {**os.environ, **WINE_ENV, **prefix.env}
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Persistent, and ready when this returns (a server that Wine started on
        # demand would end between runs); Wine's helpers inherit descriptors:
        # keep them off the test's pipes.
        subprocess.run(["wineserver", "-p"], env=env, start_new_session=True, timeout=60, check=True, **quiet)
        made[name] = prefix
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, timeout=60, **quiet)
        return prefix

    yield get
    for prefix in made.values():
        env = {**os.environ, **WINE_ENV, **prefix.env}
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        (prefix.path / "drive_c" / "fvntests").unlink()
        shutil.rmtree(prefix.path, ignore_errors=True)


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
