"""The ordered search for a runtime: location files, the entries of the
search sequence, the closing pass over relative directories and the two
environment variables at the end.

Only places of the test's own are used (its directories, location files,
environment variables of the run); registry steps are in
test_runtime_registry.py."""
import pytest

from conftest import win_path
from runtimes import make_runtime, run_search, runtimes  # noqa: F401 (fixture)

NO_RUNTIME = 83


def write_line(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode() + b"\r\n")


def index_of(lines, prefix):
    return next(i for i, l in enumerate(lines) if l.startswith(prefix))


@pytest.mark.parametrize("version, used", [("1.8.0_45", False), ("21-ea", True), ("17.0.15", True)])
def test_preferred_location(ws, runtimes, version, used):
    preferred = runtimes("preferred", version)
    other = runtimes("other", "11.0.2")
    write_line(ws.root / "base" / ".ferrovane" / "pref_jre.cfg", preferred.win_home)
    config = {"10003": win_path(ws.root / "base"), "126": "11", "128": "A" + other.win_home}
    result = run_search(ws, config)
    lines = result.lines
    assert f"Has preferred location {preferred.win_home}" in lines
    assert ("Using preferred location" in lines) == used
    chosen = preferred if used else other
    assert result.loaded == [win_path(chosen.home / "bin" / "client" / "jvm.dll").lower()]


@pytest.mark.parametrize("where", ["extraction", "application"])
def test_installer_location_files(ws, runtimes, where):
    located = runtimes("located", "11.0.2")
    failing = runtimes("failing", "1.8.0_45")
    config = {"10003": win_path(ws.root / "base"), "126": "11", "128": "A" + failing.win_home}
    files = []
    if where == "extraction":
        files = [{"sourceText": located.win_home + "\r\n", "name": "inst_jre.cfg"}]
    else:
        write_line(ws.root / "base" / ".ferrovane" / "inst_jre.cfg", located.win_home)
    result = run_search(ws, config, files=files)
    lines = result.lines
    has, using = index_of(lines, f"Has installer location {located.win_home}"), lines.index("Using installer location")
    # The file in the extraction directory comes before the sequence, the application's after it.
    tested = [i for i, l in enumerate(lines) if l.startswith("Testing location ")]
    assert tested == [] if where == "extraction" else tested[0] < has < using
    assert result.loaded == [win_path(located.home / "bin" / "client" / "jvm.dll").lower()]


def test_empty_sequence_runs_the_fixed_steps(ws, runtimes):
    runtime = runtimes("rt", "11.0.2")
    result = run_search(ws, {}, env={"MOKRU_JAVA_HOME": runtime.win_home})
    lines = lines_from(result.lines, "Searching for a JVM")
    steps = [l for l in lines if l.startswith("checking app id") or l == "Search sequence finished"]
    assert [s.split(" (")[0] for s in steps] == ["checking app id "] * 4 + ["Search sequence finished"]
    assert not any(l.startswith("Testing location") for l in lines)
    assert result.found()


def lines_from(lines, first):
    return lines[lines.index(first):]


def test_mokru_variable_before_ferrovane(ws, runtimes):
    mokru, ferrovane = runtimes("mokru", "11.0.2"), runtimes("ferrovane", "17.0.15")
    result = run_search(ws, {}, env={"MOKRU_JAVA_HOME": mokru.win_home, "FERROVANE_JAVA_HOME": ferrovane.win_home})
    assert result.loaded == [win_path(mokru.home / "bin" / "client" / "jvm.dll").lower()]
    assert ferrovane.calls() == []


def test_ferrovane_variable_when_mokru_fails(ws, runtimes):
    mokru, ferrovane = runtimes("mokru", "1.8.0_45"), runtimes("ferrovane", "17.0.15")
    result = run_search(ws, {"126": "11"},
                        env={"MOKRU_JAVA_HOME": mokru.win_home, "FERROVANE_JAVA_HOME": ferrovane.win_home})
    assert result.loaded == [win_path(ferrovane.home / "bin" / "client" / "jvm.dll").lower()]


@pytest.mark.parametrize("letter, absolute, retried", [
    ("B", False, True), ("A", False, True), ("R", False, True),
    ("B", True, True), ("A", True, False),
])
def test_closing_pass_over_relative_directories(ws, runtimes, letter, absolute, retried):
    # Below the launcher's directory, and outside the bounds.
    runtime = runtimes("jre", "1.8.0_45")
    text = runtime.win_home if absolute else "jre"
    result = run_search(ws, {"126": "11", "128": letter + text + ";"})
    lines = result.lines
    assert f"Testing location {text} (type {letter})" in lines
    assert (f"Testing relative location {text}" in lines) == retried
    if retried:
        assert f"{runtime.win_java.lower()} exists" in lines
        assert result.loaded == [win_path(runtime.home / "bin" / "client" / "jvm.dll").lower()]
    else:
        assert result.run.code == NO_RUNTIME


def test_closing_pass_needs_an_executable(ws):
    (ws.root / "jre" / "bin").mkdir(parents=True)
    result = run_search(ws, {"128": "Bjre"})
    assert "Testing relative location jre" in result.lines
    assert not any(l.endswith(" exists") for l in result.lines)
    assert result.run.code == NO_RUNTIME


def test_environment_entry_with_forward_slashes(ws, runtimes):
    runtime = runtimes("rt", "11.0.2")
    result = run_search(ws, {"128": "EFVN_TEST_RUNTIME_HOME;"},
                        env={"FVN_TEST_RUNTIME_HOME": runtime.win_home.replace("\\", "/")})
    assert "Testing location FVN_TEST_RUNTIME_HOME (type E)" in result.lines
    assert f"checkJavaExe ({runtime.win_java}, [out], 0, 0, 0)" in result.lines
    assert result.found()


def test_search_path_entry(ws, runtimes):
    runtime = runtimes("rt", "11.0.2")
    path = win_path(runtime.home / "bin") + ";C:\\windows\\system32;C:\\windows"
    result = run_search(ws, {"128": "Sjava on the path;"}, win_env={"PATH": path})
    assert "Testing location java on the path (type S)" in result.lines
    assert f"checkJavaExe ({runtime.win_java}, [out], 0, 0, 0)" in result.lines
    assert result.found()


def test_entries_are_expanded_and_unknown_letters_skipped(ws, runtimes):
    runtime = runtimes("rt", "11.0.2")
    result = run_search(ws, {"128": ";;Xnot a location;A${FVN_TEST_RUNTIME_HOME}\\;"},
                        env={"FVN_TEST_RUNTIME_HOME": runtime.win_home})
    tested = [l for l in result.lines if l.startswith("Testing location")]
    assert tested == ["Testing location not a location (type X)",
                      f"Testing location {runtime.win_home}\\ (type A)"]
    assert result.found()


def test_first_loading_candidate_wins_and_later_entries_are_not_tested(ws, runtimes):
    old, first, second = runtimes("old", "1.8.0_45"), runtimes("first", "11.0.2"), runtimes("second", "17.0.15")
    sequence = ";".join("A" + r.win_home for r in (old, first, second))
    result = run_search(ws, {"126": "11", "128": sequence})
    assert result.loaded == [win_path(first.home / "bin" / "client" / "jvm.dll").lower()]
    assert second.calls() == []
    assert not any(l.startswith("Testing relative location") for l in result.lines)


def test_nothing_found_is_logged_without_any_message(ws):
    result = run_search(ws, {"128": "A" + win_path(ws.root / "missing") + ";EFVN_TEST_UNSET"})
    lines = result.lines
    assert "file doesn't exist" in lines
    assert "ERROR: No JVM found" in lines
    assert result.run.message_boxes() == []
    assert result.run.code == NO_RUNTIME
