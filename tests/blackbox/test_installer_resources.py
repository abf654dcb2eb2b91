"""An installer packed with its own icon, version block and splash images:
Windows' version functions read the block, and the installer still starts,
verifies its checksum and shows its progress dialog with the new icon."""
import subprocess

from PIL import Image

from conftest import BUILD, WINDRIVER, wine, win_path
from runtimes import runtimes  # noqa: F401 (fixture)
from support_programs import eventually

FILEVERSION = BUILD / "tests" / "support" / "fileversion" / "fileversion.exe"
ICON_COLOUR = (40, 170, 60)

VERSION = {"fileVersion": "3.1.4.1", "productVersion": "3.1", "productName": "Ünïcode Tool", "companyName": "Acme Ltd",
           "fileDescription": "Acme Tool setup", "copyright": "© 2026 Acme Ltd", "originalFilename": "acme-setup.exe"}


def branded_manifest(ws, files):
    Image.new("RGBA", (64, 64), ICON_COLOUR + (255,)).save(ws.root / "app.ico", sizes=[(16, 16), (32, 32), (48, 48)])
    splash = {}
    for scale, size in (("100", (120, 60)), ("150", (180, 90)), ("200", (240, 120))):
        Image.new("RGB", size, (0, 0, 90)).save(ws.root / f"splash{scale}.png")
        splash[scale] = str(ws.root / f"splash{scale}.png")
    return {"files": files, "resources": {"icon": str(ws.root / "app.ico"), "version": VERSION, "splash": splash}}


def test_version_functions_read_the_packed_strings(ws):
    exe = ws.pack(branded_manifest(ws, [{"sourceText": "x", "name": "a.txt"}]))
    names = ["CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "OriginalFilename", "ProductName",
             "ProductVersion", "InternalName"]
    result = wine(FILEVERSION, win_path(exe), *names)
    assert result.returncode == 0, result.stdout
    assert result.stdout.decode("utf-8").splitlines() == [
        "fixed 3.1.4.1 3.1.0.0", "CompanyName=Acme Ltd", "FileDescription=Acme Tool setup", "FileVersion=3.1.4.1",
        "LegalCopyright=© 2026 Acme Ltd", "OriginalFilename=acme-setup.exe", "ProductName=Ünïcode Tool",
        "ProductVersion=3.1", "InternalName (missing)"]


def icon_pixels(screenshot, rect):
    image = Image.open(screenshot).convert("RGB").crop(tuple(rect))
    return sum(1 for p in image.getdata() if all(abs(a - b) < 24 for a, b in zip(p, ICON_COLOUR)))


def run_with_screenshot(ws, runtimes, exe, shot):
    """Runs exe with its progress dialog, held up while the runtime search
    probes a runtime whose stand-in VM then refuses to start, and takes a
    screenshot meanwhile: (the dialog's rectangle, the run)."""
    runtime = runtimes("jre", hold="release")
    pending = ws.start(exe, press=["OK"], env={"FERROVANE_JAVA_HOME": runtime.win_home})
    dialog = pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "MyDialogClass")
    eventually(runtime.calls, what="the runtime probe")
    # Tests running side by side share the display, and their centred dialogs
    # and boxes cover this one now and then: it goes where none of them go.
    exposed = wine(WINDRIVER, "--expose", dialog["hwnd"])
    assert exposed.returncode == 0, exposed.stderr
    subprocess.run(["import", "-window", "root", str(shot)], check=True)
    (runtime.home / "release").write_text("")
    return [int(n) for n in exposed.stdout.split()], pending.wait()


def test_branded_installer_verifies_and_shows_its_icon_in_the_dialog(ws, artifacts, runtimes):
    big = ws.root / "big.bin"
    big.write_bytes(b"\5" * (1 << 20))
    exe = ws.pack(branded_manifest(ws, [{"source": str(big), "name": "big.bin"}]))
    rect, run = run_with_screenshot(ws, runtimes, exe, artifacts / "branded-progress-dialog.png")
    # The 32-pixel icon in the dialog's corner is the packed one.
    assert icon_pixels(artifacts / "branded-progress-dialog.png", rect) > 600
    checksums = [l for l in run.log_lines() if l.startswith("checksums: ")]
    assert len(checksums) == 1
    computed, expected = checksums[0].split()[1:3]
    assert computed == expected
    assert run.message_boxes() == [("Setup error", "The Java VM could not be started.\n\nLog: " +
                                    win_path(run.tmp / "fvn_nlog_1.log"))]
    assert run.code == 1


def test_the_launchers_own_dialog_icon_is_not_the_packed_colour(ws, runtimes):
    """The pixel count above is not met by the launcher's own icon."""
    big = ws.root / "big.bin"
    big.write_bytes(b"\5" * (1 << 20))
    exe = ws.pack({"files": [{"source": str(big), "name": "big.bin"}]})
    rect, _ = run_with_screenshot(ws, runtimes, exe, ws.root / "plain.png")
    assert icon_pixels(ws.root / "plain.png", rect) < 50
