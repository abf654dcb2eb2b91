"""Runtimes the registry knows of: the JavaSoft keys with their current
versions and sub-keys, the located records per user and per machine, the
registry step of the search retrying past a runtime that does not load, and
earlier installations of the application. Keys are written in the launcher's
default registry view (runtimes.py), the 64-bit one for the 64-bit launcher.

What these tests register would be found by every other launcher run, so this
file runs alone (RUN_SERIAL) and removes every key it made, also on failure."""
import pytest

from conftest import WIDTH, pointer_text, win_path
from runtimes import (JVM_OTHER_WIDTH, MACHINE, USER, RegistryScratch, current_version, installations, javasoft,
                      located, run_search, runtimes)  # noqa: F401 (fixture)

NO_RUNTIME = 83


@pytest.fixture
def registry(ws):
    scratch = RegistryScratch(ws.root / "reg")
    yield scratch
    scratch.remove()


def dll(runtime, folder="bin/client"):
    return win_path(runtime.home / folder / "jvm.dll").lower()


def checked_homes(result, runtimes_by_name):
    """Names of the runtimes whose executables were checked, in order."""
    order = []
    for line in result.lines:
        for name, runtime in runtimes_by_name.items():
            if line.lower().startswith(f"checkjavaexe ({runtime.win_home.lower()}\\"):
                order.append(name)
    return order


def test_registry_step_skips_a_runtime_that_does_not_load(ws, runtimes, registry):
    other = runtimes("other", "17.0.15", vm_dirs=("bin/server",), jvm=JVM_OTHER_WIDTH)
    own = runtimes("own", "11.0.2")
    elsewhere = runtimes("elsewhere", "11.0.2")
    registry.add(javasoft("JRE", "17", other.home), javasoft("JRE", "11", own.home))
    result = run_search(ws, {"128": "Y;EJAVA_HOME;"}, win_env={"JAVA_HOME": elsewhere.win_home})
    lines = result.lines
    assert f"add non-working java {other.win_java.lower()}" in lines
    assert result.loaded == [dll(own)]
    assert "Testing location JAVA_HOME (type E)" not in lines
    assert elsewhere.calls() == []


@pytest.mark.parametrize("jdk, jre, chosen", [("1.8", "1.8", "jre"), ("11", "1.8", "jdk"), ("1.8", "11", "jre")])
def test_current_version(ws, runtimes, registry, jdk, jre, chosen):
    homes = {"jdk": runtimes("jdk", jdk), "jre": runtimes("jre", jre)}
    registry.add(current_version("JDK", jdk), javasoft("JDK", jdk, homes["jdk"].home),
                 current_version("JRE", jre), javasoft("JRE", jre, homes["jre"].home))
    result = run_search(ws, {"128": "Y"})
    assert checked_homes(result, homes) == [chosen]
    assert result.loaded == [dll(homes[chosen])]


@pytest.mark.parametrize("tools_jar", [False, True])
def test_development_kit_required(ws, runtimes, registry, tools_jar):
    homes = {"jre": runtimes("jre", "17.0.15"),
             "jdk": runtimes("jdk", "11.0.2", java_dirs=("bin", "jre/bin"), vm_dirs=("jre/bin/client",),
                             tools_jar=tools_jar)}
    registry.add(current_version("JRE", "17"), javasoft("JRE", "17", homes["jre"].home),
                 javasoft("JDK", "11", homes["jdk"].home))
    result = run_search(ws, {"128": "Y", "131": "1"})
    # The runtime-only keys are not read; the kit is tested through its jre\bin.
    assert checked_homes(result, homes) == (["jdk"] if tools_jar else [])
    assert homes["jre"].calls() == []
    assert result.found() == tools_jar


@pytest.mark.parametrize("minimum, maximum, order", [
    ("", "", ["9", "11", "1.8.0_201", "1.8"]),
    ("", "1.8", ["1.8.0_201", "1.8"]),
    ("1.8.0_60", "", ["9", "11", "1.8.0_201", "1.8"]),
])
def test_sub_keys_in_reverse_string_order(ws, registry, minimum, maximum, order):
    names = ["1.8", "1.8.0_201", "11", "9"]
    # Homes without a runtime: every sub-key is tried.
    homes = {name: ws.root / f"home{name}" for name in names}
    registry.add(*[javasoft("JRE", name, home) for name, home in homes.items()])
    result = run_search(ws, {"128": "Y", "126": minimum, "127": maximum})
    tried = [name for line in result.lines for name, home in homes.items()
             if line.lower().startswith(f"checkjavaexe ({win_path(home).lower()}\\")]
    assert tried == order
    assert result.run.code == NO_RUNTIME


@pytest.mark.parametrize("user, machine, winner", [
    ("1.8.0_201", "1.8.0_201", "machine"),
    ("11.0.2", "1.8.0_201", "user"),
    ("1.8.0_201", "11.0.2", "machine"),
])
def test_located_records_of_both_roots(ws, runtimes, registry, user, machine, winner):
    homes = {"user": runtimes("user", user), "machine": runtimes("machine", machine)}
    registry.add(located(homes["user"].win_java, USER), located(homes["machine"].win_java, MACHINE))
    result = run_search(ws, {"128": "Y"})
    versions = {"user": user, "machine": machine}
    assert f"found located {homes[winner].win_java.lower()} {versions[winner]}" in result.lines
    assert result.loaded == [dll(homes[winner])]


@pytest.mark.parametrize("sun, own, winner", [("11.0.2", "11.0.2", "located"), ("17.0.15", "11.0.2", "sun")])
def test_javasoft_against_located(ws, runtimes, registry, sun, own, winner):
    homes = {"sun": runtimes("sun", sun), "located": runtimes("located", own)}
    registry.add(javasoft("JRE", sun, homes["sun"].home), located(homes["located"].win_java))
    result = run_search(ws, {"128": "Y"})
    assert f"found sun {homes['sun'].win_java.lower()} {sun}" in result.lines
    assert f"found located {homes['located'].win_java.lower()} {own}" in result.lines
    assert result.loaded == [dll(homes[winner])]


def test_own_runtimes_only(ws, runtimes, registry):
    homes = {"sun": runtimes("sun", "17.0.15"), "outside": runtimes("outside", "17.0.15"),
             "own": runtimes("fvn_jres/own", "11.0.2")}
    registry.add(javasoft("JRE", "17", homes["sun"].home), located(homes["outside"].win_java),
                 located(homes["own"].win_java, MACHINE))
    result = run_search(ws, {"128": "Y", "165": "1"})
    assert checked_homes(result, homes) == ["own"]
    assert result.loaded == [dll(homes["own"])]


# Each root is read in the default view, then in the 32-bit one: for the
# 64-bit launcher a machine-wide list in the 32-bit view only is found second.
EARLIER = [(USER, "user", WIDTH), (MACHINE, "machine", WIDTH)] + ([(MACHINE, "machine", 32)] if WIDTH != 32 else [])
# HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE: negative LONGs made handles.
ROOT_KEYS = {"user": 0x80000001 - (1 << 32), "machine": 0x80000002 - (1 << 32)}


@pytest.mark.parametrize("root, word, view", EARLIER, ids=[f"{word}-{view}-bit view" for _, word, view in EARLIER])
def test_earlier_installations_in_listed_order(ws, runtimes, root, word, view):
    app_id = "fvn-test-earlier-" + word
    newer = ws.root / "App"
    older = runtimes("Old App/jre", "11.0.2")
    runtimes("App/jre", "1.8.0_45")
    registry = RegistryScratch(ws.root / "reg", view)
    try:
        registry.add(installations(app_id, [win_path(newer), win_path(older.home.parent)], root))
        result = run_search(ws, {"126": "11", "160": app_id})
    finally:
        registry.remove()
    lines = result.lines
    # The attempt that found the list: its root and view flag (0 the default view, 512 the 32-bit one).
    found = lines.index(f"found installations: {win_path(newer)};{win_path(older.home.parent)}")
    flag = 0 if view == WIDTH else 512
    assert lines[found - 1] == f"checking app id {app_id} ({flag}, {pointer_text(ROOT_KEYS[word])})"
    assert f"found installations: {win_path(newer)};{win_path(older.home.parent)}" in lines
    assert f"java version did not match in {win_path(newer)}\\jre" in lines
    assert f"found JRE from previous installation ({word}) {older.win_java.lower()}" in lines
    assert result.loaded == [dll(older)]
