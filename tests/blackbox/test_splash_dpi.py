"""The splash screen at the display DPI of the prefix (LogPixels in
HKCU\\Control Panel\\Desktop), which Windows' DPI functions report to new
processes. Changes what every program of the prefix sees: runs alone."""
import io
import subprocess

import pytest
from PIL import Image

from conftest import reg_query, wine
from splash_support import SIZES, halves_kept, loaded_image, pack, record, returned, splash_lines, splash_runtime
from testvm import read_trace, runtimes, vm_environment  # noqa: F401

DESKTOP = "HKCU\\Control Panel\\Desktop"


@pytest.fixture
def log_pixels():
    """Sets the prefix's DPI; restores the earlier value afterwards."""
    before = reg_query(DESKTOP, "LogPixels")

    def set_dpi(dpi):
        wine("reg", "add", DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f", check=True)

    yield set_dpi
    if before is None:
        wine("reg", "delete", DESKTOP, "/v", "LogPixels", "/f")
    else:
        set_dpi(int(before.split()[-1], 16))


# DPI, the path of the log line, the image scale handed over, the variant shown or the rescaled size.
CASES = [
    (96, 3, None, "100"),
    (120, 1, "1.250000", (249, 124)),
    (144, 2, "1.500000", "150"),
    (192, 2, "2.000000", "200"),
]


@pytest.mark.parametrize("dpi,path,image_scale,shown", CASES, ids=[f"{c[0]}dpi" for c in CASES])
def test_splash_for_the_display_dpi(ws, runtimes, artifacts, log_pixels, dpi, path, image_scale, shown):
    log_pixels(dpi)
    runtime = splash_runtime(runtimes)
    exe = pack(ws, ["100", "150", "200"], script="sleep 1000\nprint main ran\n")
    env, trace = vm_environment(ws, runtime)
    pending = ws.start(exe, "-q", env=env)
    pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "FvnTestSplash")
    subprocess.run(["import", "-window", "root", str(artifacts / f"splash-{dpi}dpi.png")], check=True)
    run = pending.wait()
    assert run.code == 0 and [e["text"] for e in read_trace(trace) if e["event"] == "out"] == ["main ran"]
    logged = splash_lines(run)
    assert logged[0] == f"scale factor {dpi / 96:.6f}"
    assert [returned(l) for l in logged if l.startswith("splash load memory")] == [(path, 1)]
    data = loaded_image(runtime)
    if isinstance(shown, tuple):
        image = Image.open(io.BytesIO(data))
        assert image.size == shown and halves_kept(image)
        size = shown
    else:
        assert data == (ws.root / f"splash{shown}.png").read_bytes()
        size = SIZES[shown]
    assert record(runtime) == ["init"] + ([f"scale {image_scale}"] if image_scale else []) + \
        [f"load {len(data)} {size[0]}x{size[1]} result 1"]
