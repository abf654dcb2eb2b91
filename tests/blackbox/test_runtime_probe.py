"""Checking one runtime candidate: the "-version" probe on real runtimes'
reports, the version rules, the per-user version cache, the GUI rule and
which executable a runtime home yields.

Every runtime lives in the test's own directory and is named by an absolute
A entry of the search sequence, so nothing here is seen by other tests."""
import os
import re

import pytest

from conftest import reg_query, win_path, wine
from runtimes import FIRST_LINES, JDK17_REPORT, run_search, runtimes  # noqa: F401 (fixture)
from testvm import INSTALLER, script_file, vm_runtime

NO_RUNTIME = 83


def search_in(runtime, **config):
    return {"128": "A" + runtime.win_home + ";", **config}


def cached(runtime, exe=None):
    """(LastWriteTime hex, Version) of the runtime's cache entry, or None."""
    text = reg_query(runtime.cache_key(exe))
    if text is None:
        return None
    binary = re.search(r"LastWriteTime\s+REG_BINARY\s+([0-9A-F]+)", text)
    version = re.search(r"Version\s+REG_SZ\s+(\S*)", text)
    return binary and binary.group(1), version and version.group(1)


def filetime_hex(path):
    """A file's last-write time as the 8 little-endian FILETIME bytes Windows reports."""
    ticks = os.stat(path).st_mtime_ns // 100 + 116444736000000000
    return ticks.to_bytes(8, "little").hex().upper()


@pytest.mark.parametrize("report, config, version, accepted", [
    (JDK17_REPORT, {}, "17.0.15", True),
    ([FIRST_LINES["1.8.0_201"], "Java(TM) SE Runtime Environment (build 1.8.0_201-b09)"], {}, "1.8.0_201", True),
    ([FIRST_LINES["11.0.2"]], {}, "11.0.2", True),
    ([FIRST_LINES["21-ea"]], {}, "21-ea", False),
    ([FIRST_LINES["21-ea"]], {"130": "1"}, "21-ea", True),
], ids=["jdk17", "java8", "openjdk11", "early-access", "early-access-allowed"])
def test_version_from_real_reports(ws, runtimes, report, config, version, accepted):
    runtime = runtimes("rt", report=report)
    result = run_search(ws, search_in(runtime, **config))
    assert f"Java version: {version}" in result.lines
    assert f"got version from execution {version}" in result.lines
    assert ("beta vm not allowed" in result.lines) == (not accepted)
    assert result.found() == accepted
    assert result.run.code != NO_RUNTIME if accepted else result.run.code == NO_RUNTIME
    assert cached(runtime) == (filetime_hex(runtime.java), version)


def test_line_of_another_form_gives_no_version_and_no_cache_entry(ws, runtimes):
    # A runtime that printed its options line first, as when the variable reached it.
    runtime = runtimes("rt", report=["Picked up _JAVA_OPTIONS: -Xmx512m", FIRST_LINES["11.0.2"]])
    result = run_search(ws, search_in(runtime))
    assert "couldn't get version" in result.lines
    assert "checkJavaExe returning 0" in result.lines
    assert result.run.code == NO_RUNTIME
    assert cached(runtime) is None


def test_option_variables_are_hidden_from_the_probe_and_restored(ws, runtimes):
    runtime = runtimes("rt", "11.0.2")
    options = {"_JAVA_OPTIONS": "-Xmx64m", "JAVA_TOOL_OPTIONS": "-Dfvn.probe=1", "JDK_JAVA_OPTIONS": "-Dfvn.jdk=2"}
    result = run_search(ws, search_in(runtime), win_env=options)
    said = [l for l in result.lines if re.match(r"\w+_OPTIONS is ", l)]
    assert said == [f"{name} is {value}" for name, value in options.items()]
    assert "Java version: 11.0.2" in result.lines
    # The VM library saw the variable again.
    assert result.recorded("_JAVA_OPTIONS") == ["-Xmx64m"]


def test_failing_runtime_is_remembered_as_failure_and_probed_again(ws, runtimes):
    runtime = runtimes("rt", "11.0.2", exit_code=1)
    for run_number in (1, 2):
        result = run_search(ws, search_in(runtime))
        assert "Exit Code 1" in result.lines
        assert "couldn't get version" in result.lines
        assert result.run.code == NO_RUNTIME
        assert cached(runtime) == (filetime_hex(runtime.java), "1.0.0")
        assert len(runtime.calls()) == run_number


def set_cached_version(runtime, version):
    wine("reg", "add", runtime.cache_key(), "/v", "Version", "/t", "REG_SZ", "/d", version, "/f", check=True)


def touch_later(runtime):
    stat = os.stat(runtime.java)
    os.utime(runtime.java, ns=(stat.st_atime_ns, stat.st_mtime_ns + 10 ** 9))


@pytest.mark.parametrize("change, probes, version", [
    (None, 1, "11.0.2"),
    (lambda rt: set_cached_version(rt, "1.8.0_201"), 1, "1.8.0_201"),  # a valid entry is believed
    (touch_later, 2, "11.0.2"),
    (lambda rt: set_cached_version(rt, "1.6."), 2, "11.0.2"),
    (lambda rt: set_cached_version(rt, "1.0.0"), 2, "11.0.2"),
], ids=["unchanged", "other-version", "file-rewritten", "old-1.6", "failure-marker"])
def test_cache_trust(ws, runtimes, change, probes, version):
    runtime = runtimes("rt", "11.0.2")
    config = search_in(runtime)
    run_search(ws, config)
    assert len(runtime.calls()) == 1
    if change:
        change(runtime)
    result = run_search(ws, config)
    assert len(runtime.calls()) == probes
    source = "registry" if probes == 1 else "execution"
    assert f"got version from {source} {version}" in result.lines
    assert result.found()


def test_hanging_runtime_is_ended_after_a_minute(ws, runtimes):
    runtime = runtimes("rt", "11.0.2", hang=True)
    result = run_search(ws, search_in(runtime), timeout=150)
    lines = result.lines
    assert lines_between(lines, "Exit Code 259", "couldn't get version") == ["Terminating process"]
    assert result.run.code == NO_RUNTIME
    assert cached(runtime) is None


def lines_between(lines, first, last):
    return lines[lines.index(first) + 1:lines.index(last)]


@pytest.mark.parametrize("javaw", [True, False])
def test_gui_launcher_uses_javaw(ws, runtimes, javaw):
    runtime = runtimes("rt", "11.0.2", javaw=javaw)
    result = run_search(ws, search_in(runtime, **{"107": "1"}), press=["OK"])
    exe = runtime.win_java.lower()
    if javaw:
        assert f"Trying to load JVM-DLL from {exe[:-4]}w.exe" in result.lines
        assert result.found()
    else:
        assert "checkJavaExe returning 0" in result.lines
        assert result.run.code == NO_RUNTIME


@pytest.mark.parametrize("java_dirs, tools_jar, config, tested", [
    (("bin", "jre/bin"), False, {}, "jre\\bin\\java.exe"),
    (("bin",), False, {}, "bin\\java.exe"),
    (("bin", "jre/bin"), True, {"131": "1"}, "jre\\bin\\java.exe"),
    (("bin", "jre/bin"), False, {"131": "1"}, None),  # no lib\tools.jar: not even probed
], ids=["old-jdk", "runtime", "jdk-required", "jdk-required-missing"])
def test_executable_of_a_home(ws, runtimes, java_dirs, tools_jar, config, tested):
    runtime = runtimes("rt", "11.0.2", java_dirs=java_dirs, tools_jar=tools_jar,
                       vm_dirs=[d + "/client" for d in java_dirs])
    result = run_search(ws, search_in(runtime, **config))
    checked = [l for l in result.lines if l.startswith("checkJavaExe (")]
    if tested:
        assert checked == [f"checkJavaExe ({runtime.win_home.lower()}\\{tested}, [out], 0, 0, 0)"]
        assert result.found()
    else:
        assert checked == [] and runtime.calls() == []
        assert result.run.code == NO_RUNTIME


@pytest.mark.parametrize("minimum, maximum, version, accepted", [
    ("1.8.0_60", "", "1.8.0_45", False),
    ("1.8.0_60", "", "1.8", False),
    ("", "1.8", "1.8.0_201", True),
    ("", "1.8", "9", False),
    ("1.7", "", "1.7", True),
    ("11", "17", "17.0.15", True),
])
def test_version_bounds(ws, runtimes, minimum, maximum, version, accepted):
    runtime = runtimes("rt", version)
    result = run_search(ws, search_in(runtime, **{"126": minimum, "127": maximum}))
    assert f"MinVersion: {minimum}, MaxVersion: {maximum}" in result.lines
    assert f"checkJavaExe returning {int(accepted)}" in result.lines
    assert result.found() == accepted


# Started by Wine itself, the installer has no console: the runtime's console
# then gets a host process of its own. From a console, the runtime shares it.
STARTS = {"without a console": [], "from a console": ["cmd", "/c"]}


@pytest.mark.parametrize("start", STARTS)
def test_a_run_leaves_only_the_extraction_directory_and_its_marker(ws, runtimes, start):
    runtime = vm_runtime(runtimes)
    exe = ws.pack({"config": {**INSTALLER, **search_in(runtime)}, "files": [script_file("print main ran\nexit 0\n")]})
    result = wine(*STARTS[start], win_path(exe), "-temp", win_path(ws.tmp), "-q")
    assert b"main ran" in result.stdout, result
    assert runtime.calls(), "the runtime was not probed"
    # The probe's output file is gone, the Java side's directory and its marker stay.
    left = sorted(p.name for p in ws.tmp.iterdir())
    assert len(left) == 2 and left[0].startswith("mkr") and left[1].startswith(left[0] + "_dir"), left
