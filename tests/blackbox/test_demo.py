"""The README's demo: runs the demo's steps (samples/run-sample.sh, what
scripts/demo.sh runs after setting up and building) and checks each step
against the README's table: the texts it prints, the screenshots it keeps
and the exit code it ends with."""
import os
import re
import subprocess
import time
from pathlib import Path

from conftest import BUILD

REPO = Path(__file__).resolve().parents[2]


def readme_steps():
    """(step, snippets, exit code) of each row of the demo table."""
    section = (REPO / "README.md").read_text(encoding="utf-8").split("## The demo", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| `([^`]+)` \| (.+) \| exit code (\d+) \|$", section, re.M)
    return [(step, re.findall(r"`([^`]+)`", prints), int(code)) for step, prints, code in rows]


def sections(output):
    """Title -> text of each "=== title" part of the demo's output."""
    parts = re.split(r"^=== (.*)$", output, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def test_demo_steps_end_as_the_readme_says():
    steps = readme_steps()
    assert [s for s, _, _ in steps] == ["samples/basic: setup.exe -q", "samples/basic: setup.exe",
                                        "samples/vm: setup.exe -q", "samples/vm: setup.exe"]
    started = time.time()
    result = subprocess.run(["bash", str(REPO / "samples/run-sample.sh")], capture_output=True, text=True,
                            errors="replace", timeout=600, env={**os.environ, "FVN_BUILD": str(BUILD)})
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr
    assert result.stdout.rstrip().endswith("demo: every step ended as the README says")
    shown = sections(result.stdout.replace("\r", ""))
    for step, snippets, code in steps:
        text = shown[step]
        assert re.findall(r"^exit code: (\d+)$", text, re.M) == [str(code)], (step, text)
        for snippet in snippets:
            if snippet.startswith("build/"):
                picture = BUILD / snippet[len("build/"):]
                assert picture.stat().st_size > 0 and picture.stat().st_mtime >= started, snippet
            else:
                assert snippet in text, (step, snippet)
    # Every text of the locate-or-download dialog is readable.
    locate = shown["samples/basic: setup.exe"].split("--- log", 1)[0]
    dialog = locate.split('window "Example Setup" (#32770)\n', 1)[1].split("window ", 1)[0]
    assert re.findall(r"^  (\w+ \d+): (.*)$", dialog, re.M) == [
        ("button 1005", "Locate..."), ("button 2", "Cancel"),
        ("static 1003", "This installer needs a 32-bit Java runtime, and none was found on this computer. "
                        "Locate the java.exe of an installed runtime.")]


def test_a_wineprefix_of_the_users_shell_is_ignored(tmp_path):
    # The session's wineserver, the tests and the demo share the build's prefix.
    foreign = tmp_path / "users-prefix"
    env = {**os.environ, "FVN_BUILD": str(BUILD), "WINEPREFIX": str(foreign)}
    session = REPO / "tests/support/wine-session.sh"
    shown = subprocess.run(["bash", "-c", f'. "{REPO}/tests/support/wine-env.sh" && echo "$WINEPREFIX"'], env=env,
                           capture_output=True, text=True, check=True)
    assert shown.stdout.strip() == str(BUILD / "wineprefix")
    subprocess.run(["bash", str(session), "start"], env=env, check=True, timeout=120)
    subprocess.run(["bash", str(session), "stop"], env=env, check=True, timeout=120)
    assert list(tmp_path.iterdir()) == []
