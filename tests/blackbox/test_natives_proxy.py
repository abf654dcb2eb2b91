"""Natives of Win32Proxy under Wine: the user's browser proxy settings (Wine
reads only the binary DefaultConnectionSettings value, which the tests
write and restore), WinHTTP's default configuration, the proxy for a URL
from a configuration script served on loopback, the failure results, and a
system without WinHTTP."""
import struct
import sys
from pathlib import Path

import pytest

from conftest import WINE_ENV, wine
from platform_natives import Var, native, run_natives
from testvm import runtimes  # noqa: F401

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support" / "pacserver"))
from pacserver import serve_pac  # noqa: E402

CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
SETTINGS = "DefaultConnectionSettings"
IE_CONFIG = "([Ljava/lang/String;)I"
AUTO_PROXY = "([Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZ)J"
DIRECT, PROXY, AUTO_CONFIG_URL, AUTO_DETECT = 1, 2, 4, 8
AUTOPROXY_AUTO_DETECT, AUTOPROXY_CONFIG_URL = 1, 2
DETECT_DHCP_AND_DNS = 3
ERROR_AUTODETECTION_FAILED, ERROR_UNABLE_TO_DOWNLOAD_SCRIPT = 12180, 12167
WINHTTP_MISSING = 100000
PAC = 'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:3128"; }\n'


def stage(number, error):
    return number << 32 | error


def proxy(method, descriptor, *args):
    return native("Win32Proxy", method, descriptor, *args)


def with_array(name, size, call):
    """CALL (a function of the array argument) on a fresh string array whose
    elements are the markers a, b, c, ...; the script then shows the array."""
    markers = ",".join("abcd"[:size])
    return [f"let {name} strings:{markers}", call(Var(name)), f"show {name}"]


def markers(size):
    return list("abcd"[:size])


def connection_settings(flags, proxy_list="", bypass="", script_url=""):
    """The binary value as the browser settings store it."""
    data = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy_list, bypass, script_url):
        data += struct.pack("<I", len(text)) + text.encode("ascii")
    return data + bytes(32)


@pytest.fixture
def browser_settings():
    """Writes DefaultConnectionSettings for a test; puts back what was there."""
    before = wine("reg", "query", CONNECTIONS, "/v", SETTINGS)
    saved = before.stdout.decode().split("REG_BINARY")[-1].strip() if before.returncode == 0 else None

    def write(data):
        wine("reg", "add", CONNECTIONS, "/v", SETTINGS, "/t", "REG_BINARY", "/d", data.hex(), "/f", check=True)

    yield write
    if saved is None:
        wine("reg", "delete", CONNECTIONS, "/v", SETTINGS, "/f")
    else:
        wine("reg", "add", CONNECTIONS, "/v", SETTINGS, "/t", "REG_BINARY", "/d", saved, "/f", check=True)


# An element WinHTTP has no text for keeps the marker the caller put there.
@pytest.mark.parametrize("settings, array", [
    (connection_settings(DIRECT), ["false", "b", "c", "d"]),
    (connection_settings(PROXY, "proxy.example:8080", "<local>;*.example.com"),
     ["false", "b", "proxy.example:8080", "<local>;*.example.com"]),
    (connection_settings(AUTO_CONFIG_URL, script_url="http://pac.example/proxy.pac"),
     ["false", "http://pac.example/proxy.pac", "c", "d"]),
    (connection_settings(AUTO_DETECT | PROXY, "10.1.2.3:80"), ["true", "b", "10.1.2.3:80", "d"]),
], ids=["direct", "manual-proxy-and-bypass", "auto-config-url", "auto-detect"])
def test_browser_proxy_settings(ws, runtimes, browser_settings, settings, array):
    browser_settings(settings)
    vm = run_natives(ws, runtimes, with_array("ie", 4, lambda a: proxy("getIEConfig0", IE_CONFIG, a)))
    assert vm.results == [0]
    assert vm.value("ie") == array
    assert vm.violations == []


@pytest.mark.parametrize("env, array", [
    ({}, ["false", "b", "c"]),
    ({"http_proxy": "http://127.0.0.1:3128"}, ["true", "127.0.0.1:3128", "c"]),
], ids=["no-proxy", "named-proxy"])
def test_default_configuration(ws, runtimes, env, array):
    # WinHTTP's default configuration under Wine follows the http_proxy variable.
    vm = run_natives(ws, runtimes, with_array("default", 3, lambda a: proxy("getDefaultConfig0", IE_CONFIG, a)),
                     env={"http_proxy": "", **env})
    assert vm.results == [0]
    assert vm.value("default") == array
    assert vm.violations == []


def test_proxy_for_a_url_from_a_configuration_script(ws, runtimes):
    with serve_pac(PAC) as server:
        lines = with_array("found", 3, lambda a: proxy("getAutoProxyConfig0", AUTO_PROXY, a,
                                                       "http://www.example.com/setup/", server.url(),
                                                       AUTOPROXY_CONFIG_URL, 0, False))
        lines += with_array("missing", 3, lambda a: proxy("getAutoProxyConfig0", AUTO_PROXY, a,
                                                          "http://www.example.com/", server.url("/missing.pac"),
                                                          AUTOPROXY_CONFIG_URL, 0, False))
        vm = run_natives(ws, runtimes, lines)
        requests = list(server.requests)
    assert vm.results == [0, stage(2, ERROR_UNABLE_TO_DOWNLOAD_SCRIPT)]
    assert vm.value("found") == ["true", "127.0.0.1:3128", "c"]
    assert vm.value("missing") == markers(3)
    assert "/proxy.pac" in requests and "/missing.pac" in requests
    assert vm.violations == []


def test_proxy_for_a_url_failures(ws, runtimes):
    with serve_pac(PAC) as server:
        closed = server.url()  # nothing listens there once the server is gone
    cases = [("detect", "http://www.example.com/", None, AUTOPROXY_AUTO_DETECT, DETECT_DHCP_AND_DNS, True),
             ("refused", "http://www.example.com/", closed, AUTOPROXY_CONFIG_URL, 0, False),
             ("nourl", None, closed, AUTOPROXY_CONFIG_URL, 0, False)]
    lines = [line for name, *args in cases
             for line in with_array(name, 3, lambda a, args=args: proxy("getAutoProxyConfig0", AUTO_PROXY, a, *args))]
    vm = run_natives(ws, runtimes, lines)
    assert vm.results == [stage(2, ERROR_AUTODETECTION_FAILED), stage(2, ERROR_UNABLE_TO_DOWNLOAD_SCRIPT), 0]
    assert [vm.value(name) for name, *_ in cases] == [markers(3)] * 3
    assert vm.violations == []


def test_without_winhttp(ws, runtimes):
    overrides = WINE_ENV["WINEDLLOVERRIDES"].replace("mshtml=", "mshtml,winhttp=")
    lines = [proxy("loadFunctions0", "()Z")]
    lines += with_array("ie", 4, lambda a: proxy("getIEConfig0", IE_CONFIG, a))
    lines += with_array("default", 3, lambda a: proxy("getDefaultConfig0", IE_CONFIG, a))
    lines += with_array("auto", 3, lambda a: proxy("getAutoProxyConfig0", AUTO_PROXY, a, "http://www.example.com/",
                                                   None, AUTOPROXY_AUTO_DETECT, DETECT_DHCP_AND_DNS, False))
    vm = run_natives(ws, runtimes, lines, env={"WINEDLLOVERRIDES": overrides})
    assert vm.results == [False, WINHTTP_MISSING, WINHTTP_MISSING, WINHTTP_MISSING]
    assert [vm.value(n) for n in ("ie", "default", "auto")] == [markers(4), markers(3), markers(3)]
    assert vm.violations == []


def test_winhttp_present(ws, runtimes):
    vm = run_natives(ws, runtimes, [proxy("loadFunctions0", "()Z")])
    assert vm.results == [True]


DETECT = ("http://www.example.com/", None, AUTOPROXY_AUTO_DETECT, DETECT_DHCP_AND_DNS, False)


# An answer array that is missing or too short: 87 before WinHTTP is asked,
# and the array untouched (a null one was written to, a short one got part of
# the answer or an ArrayIndexOutOfBoundsException).
@pytest.mark.parametrize("method, descriptor, args, size", [
    ("getIEConfig0", IE_CONFIG, (), None),
    ("getIEConfig0", IE_CONFIG, (), 3),
    ("getDefaultConfig0", IE_CONFIG, (), None),
    ("getDefaultConfig0", IE_CONFIG, (), 2),
    ("getAutoProxyConfig0", AUTO_PROXY, DETECT, None),
    ("getAutoProxyConfig0", AUTO_PROXY, DETECT, 2),
], ids=["ie-null", "ie-short", "default-null", "default-short", "auto-null", "auto-short"])
def test_answer_array_missing_or_short(ws, runtimes, method, descriptor, args, size):
    if size is None:
        lines = [proxy(method, descriptor, None, *args)]
    else:
        lines = with_array("answer", size, lambda a: proxy(method, descriptor, a, *args))
    vm = run_natives(ws, runtimes, lines)
    assert vm.results == [87]
    if size is not None:
        assert vm.value("answer") == markers(size)
    assert vm.violations == []
