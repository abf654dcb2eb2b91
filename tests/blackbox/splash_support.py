"""Splash test support: installers with two-colour splash images per scale,
our recording splashscreen.dll in a test runtime, and what it recorded."""
import shutil

from PIL import Image

from conftest import SUPPORT
from testvm import script_file, vm_runtime

SPLASH_DLLS = SUPPORT / "splashscreen"
SIZES = {"100": (200, 100), "125": (250, 125), "150": (300, 150), "200": (400, 200)}
# Each image: its left half in one colour, its right half in another.
LEFT, RIGHT = (20, 40, 160), (230, 190, 20)


def halves_kept(image):
    """The rescaled image still shows the two halves."""
    rgb = image.convert("RGB")
    width, height = rgb.size
    return rgb.getpixel((width // 4, height // 2)) == LEFT and rgb.getpixel((3 * width // 4, height // 2)) == RIGHT


def splash_runtime(runtimes, variant="full"):
    runtime = vm_runtime(runtimes)
    if variant:
        shutil.copyfile(SPLASH_DLLS / variant / "splashscreen.dll", runtime.home / "bin" / "splashscreen.dll")
    return runtime


def pack(ws, scales, script="sleep 500\nprint main ran\n", sizes=SIZES):
    splash = {}
    for scale in scales:
        path = ws.root / f"splash{scale}.png"
        image = Image.new("RGB", sizes[scale], LEFT)
        image.paste(RIGHT, (sizes[scale][0] // 2, 0, *sizes[scale]))
        image.save(path)
        splash[scale] = str(path)
    manifest = {"config": {"2001": "i"}, "files": [script_file(script)]}
    if splash:
        manifest["resources"] = {"splash": splash}
    return ws.pack(manifest)


def record(runtime):
    path = runtime.home / "bin" / "splash-record.txt"
    return path.read_text().splitlines() if path.exists() else []


def loaded_image(runtime, n=1):
    return (runtime.home / "bin" / f"splash-image-{n}.bin").read_bytes()


def splash_lines(run):
    keep = ("scale factor", "idOffset", "scaling splash", "interpolation mode", "splash load memory", "setting scale",
            "loading splashscreen", "ERROR: Could not")
    return [l for l in run.log_lines() if l.startswith(keep)]


def returned(line):
    """Path and result of a "splash load memory returned" line."""
    words = line.split()
    return int(words[4]), int(words[5])
