"""The splash screen: the resource variant that fits the display scale, or a
rescaled PNG, handed to the runtime's splash library (our own
splashscreen.dll from tests/support/splashscreen, which records what it
gets); its log lines; closing before an error box; a library that is missing
or lacks entries. The display scale comes from the J2D_UISCALE override
(a scale factor) here; test_splash_dpi.py sets the prefix's DPI."""
import io
import subprocess

import pytest
from PIL import Image

from conftest import pointer_text
from splash_support import SIZES, halves_kept, loaded_image, pack, record, returned, splash_lines, splash_runtime
from testvm import run_installer, runtimes, vm_environment  # noqa: F401

# scale override, images packed, expected: log path, image scale handed to the
# library (None: no call), the variant shown or the rescaled size, log lines.
CASES = [
    ("96dpi", "1", ["100", "150", "200"], 3, None, "100", ["scale factor 1.000000"]),
    ("144dpi-variant", "1.5", ["100", "150", "200"], 2, "1.500000", "150",
     ["scale factor 1.500000", "idOffset start 2", "setting scale factor 1.500000"]),
    ("192dpi-variant", "2", ["100", "150", "200"], 2, "2.000000", "200",
     ["scale factor 2.000000", "idOffset start 4", "setting scale factor 2.000000"]),
    # 300 x 0.8333333 (the ratio in single precision) is just below 250, and sizes are cut.
    ("120dpi-upward-rescaled", "1.25", ["100", "150", "200"], 1, "1.250000", (249, 124),
     ["scale factor 1.250000", "idOffset start 1", "scaling splash image 0.833333", "setting scale factor 1.250000"]),
    ("168dpi-upward-rescaled", "1.75", ["100", "200"], 1, "1.750000", (350, 175),
     ["scale factor 1.750000", "idOffset start 3", "scaling splash image 0.875000", "setting scale factor 1.750000"]),
    ("144dpi-downward", "1.5", ["100", "125"], 1, "1.500000", (300, 150),
     ["scale factor 1.500000", "idOffset start 2", "scaling splash image 1.200000", "setting scale factor 1.500000"]),
    ("110dpi-rescaled-base", "1.1458333", ["100", "200"], 1, "1.145833", (229, 114),
     ["scale factor 1.145833", "idOffset start 0", "scaling splash image 1.145833", "setting scale factor 1.145833"]),
    ("130dpi-within-tenth", "1.35", ["100", "125"], 2, "1.250000", "125",
     ["scale factor 1.350000", "idOffset start 1", "setting scale factor 1.350000"]),
    ("override-not-a-number", "big", ["100", "150"], 3, None, "100", ["scale factor 1.000000"]),
    ("override-negative", "-2", ["100", "150"], 3, None, "100", ["scale factor 1.000000"]),
    ("override-percentage-overflows", "1e20", ["100", "150"], 3, None, "100", ["scale factor 1.000000"]),
]


@pytest.mark.parametrize("case,uiscale,scales,path,image_scale,shown,lines", CASES, ids=[c[0] for c in CASES])
def test_variant_or_rescaled_image_for_the_scale(ws, runtimes, case, uiscale, scales, path, image_scale, shown, lines):
    runtime = splash_runtime(runtimes)
    exe = pack(ws, scales)
    vm = run_installer(ws, exe, runtime, "-q", env={"J2D_UISCALE": uiscale})
    assert vm.run.code == 0, vm.run.log
    assert vm.out == ["main ran"]

    logged = splash_lines(vm.run)
    assert [l for l in logged if not l.startswith(("splash load memory", "loading", "interpolation"))] == lines
    loads = [l for l in logged if l.startswith("splash load memory")]
    assert len(loads) == 1 and returned(loads[0]) == (path, 1)
    # The runtime home is the java executable's directory and "..".
    library = runtime.win_java.rsplit("\\", 1)[0] + "\\..\\bin\\splashscreen.dll"
    assert f"loading splashscreen dll from {library}".lower() in [l.lower() for l in logged]

    data = loaded_image(runtime)
    if isinstance(shown, tuple):
        image = Image.open(io.BytesIO(data))
        assert image.format == "PNG" and image.size == shown
        assert halves_kept(image)
        width, height = shown
        assert any(l.startswith("interpolation mode ") for l in logged)
    else:
        assert data == (ws.root / f"splash{shown}.png").read_bytes()
        width, height = SIZES[shown]
    expected = ["init"] + ([f"scale {image_scale}"] if image_scale else []) + [f"load {len(data)} {width}x{height} result 1"]
    assert record(runtime) == expected
    # Our library's window has the size of the image it was handed.
    windows = [w for w in vm.run.windows() if w["class"] == "FvnTestSplash"]
    assert len(windows) == 1
    left, top, right, bottom = windows[0]["rect"]
    assert (right - left, bottom - top) == (width, height)


def test_rescaling_that_fails_shows_the_nearest_variant_at_its_own_scale(ws, runtimes):
    runtime = splash_runtime(runtimes)
    exe = pack(ws, ["200"], sizes={"200": (1, 1)})  # 87.5 % of one pixel is no image
    vm = run_installer(ws, exe, runtime, "-q", env={"J2D_UISCALE": "1.75"})
    assert vm.run.code == 0 and vm.out == ["main ran"]
    logged = splash_lines(vm.run)
    assert "scaling splash image 0.875000" in logged
    assert [returned(l) for l in logged if l.startswith("splash load memory")] == [(2, 1)]
    assert record(runtime) == ["init", "scale 2.000000", f"load {len(loaded_image(runtime))} 1x1 result 1"]
    assert loaded_image(runtime) == (ws.root / "splash200.png").read_bytes()


def test_without_the_base_image_the_library_gets_an_empty_buffer(ws, runtimes):
    runtime = splash_runtime(runtimes)
    exe = pack(ws, ["150"])
    vm = run_installer(ws, exe, runtime, "-q", env={"J2D_UISCALE": "1"})
    assert vm.run.code == 0 and vm.out == ["main ran"]
    null = pointer_text(0)
    assert f"splash load memory returned 3 0 ({null}, {null}, 0)" in vm.run.log_lines()
    assert record(runtime) == ["init", "load 0 undecodable result 0"]


def test_library_without_scale_entry_gets_the_base_image(ws, runtimes):
    runtime = splash_runtime(runtimes, "noscale")
    exe = pack(ws, ["100", "150"])
    vm = run_installer(ws, exe, runtime, "-q", env={"J2D_UISCALE": "1.5"})
    assert vm.run.code == 0 and vm.out == ["main ran"]
    assert [returned(l) for l in splash_lines(vm.run) if l.startswith("splash load memory")] == [(3, 1)]
    assert loaded_image(runtime) == (ws.root / "splash100.png").read_bytes()
    assert record(runtime) == ["init", f"load {len(loaded_image(runtime))} 200x100 result 1"]


@pytest.mark.parametrize("variant,error", [(None, "ERROR: Could not load splashscreen.dll"),
                                           ("noclose", "ERROR: Could not find functions in splashscreen.dll")],
                         ids=["missing-library", "missing-entry"])
def test_missing_library_or_entries_are_logged_and_the_launch_goes_on(ws, runtimes, variant, error):
    runtime = splash_runtime(runtimes, variant)
    exe = pack(ws, ["100"])
    vm = run_installer(ws, exe, runtime, "-q", env={"J2D_UISCALE": "1"})
    assert vm.run.code == 0 and vm.out == ["main ran"]
    assert splash_lines(vm.run)[-1] == error
    assert record(runtime) == []
    assert not [w for w in vm.run.windows() if w["class"] == "FvnTestSplash"]


def test_installer_without_splash_images_shows_none(ws, runtimes):
    runtime = splash_runtime(runtimes)
    exe = pack(ws, [])
    vm = run_installer(ws, exe, runtime, "-q")
    assert vm.run.code == 0 and vm.out == ["main ran"]
    assert splash_lines(vm.run) == []
    assert record(runtime) == []


def test_splash_closes_before_the_error_box_and_is_shown_once(ws, runtimes, artifacts):
    runtime = splash_runtime(runtimes)
    exe = pack(ws, ["100", "150", "200"], script="sleep 1500\nthrow java.lang.IllegalStateException boom\n")
    env, _ = vm_environment(ws, runtime, {"J2D_UISCALE": "1.5"})
    pending = ws.start(exe, env=env, press=["OK"], press_delay=500)
    splash = pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "FvnTestSplash")
    subprocess.run(["import", "-window", "root", str(artifacts / "splash-150.png")], check=True)
    assert "close" not in record(runtime)
    pending.wait_for(lambda e: e["event"] == "window" and e["class"] == "#32770")
    # Our library writes "close" once its window is gone, before the launcher goes on to the box.
    assert record(runtime)[-1] == "close"
    run = pending.wait()
    assert run.code == 1
    assert {"event": "destroyed", "hwnd": splash["hwnd"]} in run.events
    assert run.message_boxes()[0][1].startswith("The Java VM could not be started.")
    data = loaded_image(runtime)
    assert record(runtime) == ["init", "scale 1.500000", f"load {len(data)} 300x150 result 1", "close"]
    assert sum(1 for l in run.log_lines() if l.startswith("loading splashscreen dll")) == 1
