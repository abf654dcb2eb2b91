"""Scratch copies of the shared prefix, each with a wineserver of its own, for
runs that act machine-wide (deletions and renames at reboot, a restart) or
that may crash the server (listing every handle of the system)."""
import os
import shutil
import subprocess

import pytest

from conftest import DRIVE_C, PREFIX, WINE_ENV, win_path, wine

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
REBOOT_CHECK_KEY = r"SOFTWARE\tarnwick\ferrovane"


def nt_path(path):
    """How a path scheduled for deletion at reboot appears in the pending renames."""
    return "\\??\\" + win_path(path)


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


@pytest.fixture
def own_prefix(scratch_prefix):
    """The environment of runs that list handles: a prefix with a server of its
    own. Wine's server walks every process's handles for the list, and some
    objects that other programs hold make it crash, which would end every run
    that shares its prefix."""
    return scratch_prefix("handles").env
