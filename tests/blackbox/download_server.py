"""A runtime archive to download and an HTTP server on loopback that serves
it in several ways (whole, slowly, endlessly, cut short, without a length,
not at all), counting the requests for each path."""
import http.server
import shutil
import socket
import threading
import time
from pathlib import Path

import pytest

from runtime_archives import Dir, File, gz, tar_bytes
from runtimes import make_runtime
from testvm import INSTALLER, TESTVM_JLI, TESTVM_JVM, script_file

# Texts of the download and of the locate-or-download dialog.
MESSAGES = {
    "1016": "No usable {0}-bit Java runtime was found.",
    "1019": "The Java runtime at {0} is damaged.",
    "20001": "Downloading a Java runtime...",
    "20002": "The internet functions are not available.",
    "20003": "The Java runtime could not be downloaded.",
    "20004": "Locate java.exe",
    "20005": "This program needs a %S-bit Java runtime. Download one, or locate one on this computer.",
    "20006": "This program needs a %S-bit Java runtime. Locate one on this computer.",
    "20008": "%.2f MB of %.2f MB (%.1f%%) at %.1f kb/s",
    "20009": "Connecting...",
    "20010": "Download",
    "20011": "Locate",
    "20019": "at least",
    "20020": "at most",
}
DOWNLOAD_FAILED = MESSAGES["20003"]
MAIN_RAN = "main of the downloaded runtime"


def runtime_archive(staging, version="17.0.15"):
    """jre.tar.gz bytes of a runtime home with the test VM (entries relative to the home)."""
    home = make_runtime(Path(staging), version, jvm=TESTVM_JVM).home
    shutil.copyfile(TESTVM_JLI, home / "bin" / "jli.dll")
    entries = []
    for path in sorted(home.rglob("*")):
        name = path.relative_to(home).as_posix()
        entries.append(Dir(name + "/") if path.is_dir() else File(name, path.read_bytes()))
    return gz(tar_bytes(*entries))


def installer(ws, address, *, config=None, messages=None, script=f"print {MAIN_RAN}\nexit 0\n"):
    """An installer without a runtime whose download address is `address`."""
    return ws.pack({"config": {**INSTALLER, "runtimeDownloadUrl": address, **(config or {})},
                    "messages": {**MESSAGES, **(messages or {})}, "files": [script_file(script)]})


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: the connection ends with each answer, so a cut body is seen as cut.
    def do_GET(self):
        server = self.server
        with server.lock:
            server.requests.append(self.path)
        body = server.archive
        if self.path == "/endless.tar.gz":
            self.send_endlessly()
            return
        if self.path == "/missing.tar.gz":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        if self.path != "/nolength.tar.gz":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.path == "/short.tar.gz":
            self.wfile.write(body[:len(body) // 2])
        elif self.path == "/slow.tar.gz":
            # About two seconds in all, so the twice-a-second progress line shows.
            step = max(1, len(body) // 20)
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(0.1)
        else:
            self.wfile.write(body)

    def send_endlessly(self):
        """A gigabyte announced and sent in small steps: only the client ends it."""
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 30))
        self.end_headers()
        try:
            for _ in range(2400):
                self.wfile.write(bytes(16384))
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:  # the launcher stopped reading and went away
            pass

    def log_message(self, *args):
        pass


class DownloadServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, archive):
        super().__init__(("127.0.0.1", 0), Handler)
        self.archive = archive
        self.requests = []
        self.lock = threading.Lock()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"

    def count(self, path):
        with self.lock:
            return self.requests.count(path)


def refused_port():
    """A loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def server(ws):
    srv = DownloadServer(runtime_archive(ws.root / "served-runtime"))
    thread = threading.Thread(target=srv.serve_forever, daemon=True)
    thread.start()
    yield srv
    srv.shutdown()
    srv.server_close()
    thread.join(5)
