"""The process environment the VM will inherit: PATH, the Java option
variables, the working directory and the native library directories."""
import pytest

from conftest import win_path

NO_RUNTIME = 83


def quiet_log(ws, config, win_env=None):
    exe = ws.pack({"config": config})
    run = ws.run(exe, "-q", win_env=win_env)
    assert run.code == NO_RUNTIME
    return exe, run.log_lines()


def native_path_line(lines):
    return next(l for l in lines if l.startswith("Setting PATH (native libs) "))[len("Setting PATH (native libs) "):]


@pytest.mark.parametrize("path, reduced", [
    ("C:\\windows\\system32;C:\\other\\bin;c:\\WINDOWS;C:\\WINDOWS.OLD\\bin",
     "C:\\windows\\system32;c:\\WINDOWS;C:\\WINDOWS.OLD\\bin"),
    ("C:\\other\\bin;;D:\\tools", None),  # nothing under the Windows directory: PATH stays
])
def test_path_reduced_to_windows_directory(ws, path, reduced):
    _, lines = quiet_log(ws, {"10010": "1"}, win_env={"PATH": path})
    assert f"reduced PATH {len(reduced or '')} to {reduced or ''}" in lines
    assert native_path_line(lines) == (reduced or path)


def test_path_left_alone_without_key(ws):
    _, lines = quiet_log(ws, {}, win_env={"PATH": "C:\\other\\bin"})
    assert not any(l.startswith("reducing PATH") for l in lines)
    assert native_path_line(lines) == "C:\\other\\bin"


def test_native_library_directories_go_in_front(ws):
    exe, lines = quiet_log(ws, {"10004": "lib;${FERROVANE_EXEDIR}bin"}, win_env={"PATH": "C:\\old"})
    base = win_path(exe.parent)
    assert native_path_line(lines) == f"{base}\\lib;{base}\\bin;C:\\old"
    assert f"Adding DLL directory {base}\\lib" in lines
    assert f"Adding DLL directory {base}\\bin" in lines


@pytest.mark.parametrize("value, expected", [
    (".", ""),
    ("sub", "\\sub"),
    ("${FERROVANE_EXEDIR}sub\\..\\other", "\\other"),
])
def test_working_directory_relative_to_executable(ws, value, expected):
    (ws.root / "sub").mkdir()
    (ws.root / "other").mkdir()
    exe, lines = quiet_log(ws, {"146": value})
    assert f"change working directory to {win_path(exe.parent)}{expected}" in lines


def test_java_option_variables_removed(ws):
    _, lines = quiet_log(ws, {"10012": "1"}, win_env={"_JAVA_OPTIONS": "-Xmx1m"})
    assert "ignoring java options environment variables" in lines


def test_working_directory_unchanged_without_key(ws):
    _, lines = quiet_log(ws, {})
    assert "working directory unchanged" in lines
