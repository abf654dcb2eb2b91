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
from platform_natives import native, results, run_natives, written_back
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
    return str(number << 32 | error)


def proxy(method, descriptor, *args):
    return native("Win32Proxy", method, descriptor, *args)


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


# The array's elements before the call are the markers a, b, c, d: an
# element WinHTTP has no text for keeps its marker.
@pytest.mark.parametrize("settings, array", [
    (connection_settings(DIRECT), "[false, b, c, d]"),
    (connection_settings(PROXY, "proxy.example:8080", "<local>;*.example.com"),
     "[false, b, proxy.example:8080, <local>;*.example.com]"),
    (connection_settings(AUTO_CONFIG_URL, script_url="http://pac.example/proxy.pac"),
     "[false, http://pac.example/proxy.pac, c, d]"),
    (connection_settings(AUTO_DETECT | PROXY, "10.1.2.3:80"), "[true, b, 10.1.2.3:80, d]"),
], ids=["direct", "manual-proxy-and-bypass", "auto-config-url", "auto-detect"])
def test_browser_proxy_settings(ws, runtimes, browser_settings, settings, array):
    browser_settings(settings)
    vm = run_natives(ws, runtimes, [proxy("getIEConfig0", IE_CONFIG, "a,b,c,d")])
    assert results(vm) == ["0"]
    assert written_back(vm) == [[array]]
    assert vm.violations == []


@pytest.mark.parametrize("env, array", [
    ({}, "[false, b, c]"),
    ({"http_proxy": "http://127.0.0.1:3128"}, "[true, 127.0.0.1:3128, c]"),
], ids=["no-proxy", "named-proxy"])
def test_default_configuration(ws, runtimes, env, array):
    # WinHTTP's default configuration under Wine follows the http_proxy variable.
    vm = run_natives(ws, runtimes, [proxy("getDefaultConfig0", IE_CONFIG, "a,b,c")],
                     env={"http_proxy": "", **env})
    assert results(vm) == ["0"]
    assert written_back(vm) == [[array]]
    assert vm.violations == []


def test_proxy_for_a_url_from_a_configuration_script(ws, runtimes):
    with serve_pac(PAC) as server:
        calls = [
            proxy("getAutoProxyConfig0", AUTO_PROXY, "a,b,c", "http://www.example.com/setup/", server.url(),
                  AUTOPROXY_CONFIG_URL, 0, False),
            proxy("getAutoProxyConfig0", AUTO_PROXY, "a,b,c", "http://www.example.com/", server.url("/missing.pac"),
                  AUTOPROXY_CONFIG_URL, 0, False),
        ]
        vm = run_natives(ws, runtimes, calls)
        requests = list(server.requests)
    assert results(vm) == ["0", stage(2, ERROR_UNABLE_TO_DOWNLOAD_SCRIPT)]
    assert written_back(vm) == [["[true, 127.0.0.1:3128, c]"], ["[a, b, c]"]]
    assert "/proxy.pac" in requests and "/missing.pac" in requests
    assert vm.violations == []


def test_proxy_for_a_url_failures(ws, runtimes):
    with serve_pac(PAC) as server:
        closed = server.url()  # nothing listens there once the server is gone
    calls = [
        proxy("getAutoProxyConfig0", AUTO_PROXY, "a,b,c", "http://www.example.com/", None, AUTOPROXY_AUTO_DETECT,
              DETECT_DHCP_AND_DNS, True),
        proxy("getAutoProxyConfig0", AUTO_PROXY, "a,b,c", "http://www.example.com/", closed, AUTOPROXY_CONFIG_URL, 0,
              False),
        proxy("getAutoProxyConfig0", AUTO_PROXY, "a,b,c", None, closed, AUTOPROXY_CONFIG_URL, 0, False),
    ]
    vm = run_natives(ws, runtimes, calls)
    assert results(vm) == [stage(2, ERROR_AUTODETECTION_FAILED), stage(2, ERROR_UNABLE_TO_DOWNLOAD_SCRIPT), "0"]
    assert written_back(vm) == [["[a, b, c]"]] * 3
    assert vm.violations == []


def test_without_winhttp(ws, runtimes):
    overrides = WINE_ENV["WINEDLLOVERRIDES"].replace("mshtml=", "mshtml,winhttp=")
    calls = [
        proxy("loadFunctions0", "()Z"),
        proxy("getIEConfig0", IE_CONFIG, "a,b,c,d"),
        proxy("getDefaultConfig0", IE_CONFIG, "a,b,c"),
        proxy("getAutoProxyConfig0", AUTO_PROXY, "a,b,c", "http://www.example.com/", None, AUTOPROXY_AUTO_DETECT,
              DETECT_DHCP_AND_DNS, False),
    ]
    vm = run_natives(ws, runtimes, calls, env={"WINEDLLOVERRIDES": overrides})
    assert results(vm) == ["false", str(WINHTTP_MISSING), str(WINHTTP_MISSING), str(WINHTTP_MISSING)]
    assert written_back(vm) == [[], ["[a, b, c, d]"], ["[a, b, c]"], ["[a, b, c]"]]
    assert vm.violations == []


def test_winhttp_present(ws, runtimes):
    vm = run_natives(ws, runtimes, [proxy("loadFunctions0", "()Z")])
    assert results(vm) == ["true"]
