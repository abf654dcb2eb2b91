"""A runtime archive to download and an HTTP server on loopback that serves
it in several ways (whole, slowly, endlessly, cut short, without a length,
not at all, half and then holding the connection, through redirects),
counting the requests for each path; and a port that never accepts."""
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


# Path -> where it redirects: a loop, and a relative redirect to the archive.
REDIRECTS = {"/loop.tar.gz": "/loop.tar.gz", "/moved.tar.gz": "/jre.tar.gz"}


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: the connection ends with each answer, so a cut body is seen as cut.
    def do_GET(self):
        server = self.server
        with server.lock:
            server.requests.append(self.path)
            nth = server.requests.count(self.path)
        body = server.archive
        if self.path == "/stall-each-way.tar.gz":
            # A stall at each step: the connection, the answer, the body.
            self.path = ["/to-unaccepted.tar.gz", "/silent.tar.gz", "/stalling.tar.gz"][min(nth, 3) - 1]
        if self.path == "/endless.tar.gz":
            self.send_endlessly()
            return
        if self.path == "/missing.tar.gz":
            self.send_error(404)
            return
        if self.path == "/silent.tar.gz":  # the request is read, no answer comes
            server.release.wait(300)
            return
        if self.path in REDIRECTS or self.path == "/to-unaccepted.tar.gz":
            self.send_response(302)
            self.send_header("Location", REDIRECTS.get(self.path, f"http://127.0.0.1:{server.unaccepted_port}/jre.tar.gz"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        if self.path != "/nolength.tar.gz":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.path == "/short.tar.gz":
            self.wfile.write(body[:len(body) // 2])
        elif self.path == "/stalling.tar.gz":  # half the body, then the connection stays open and quiet
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            server.release.wait(300)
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
        self.release = threading.Event()  # ends the answers that hold their connection
        # A listener that never accepts, its queue full: a connection to it never completes.
        self.unaccepted, self.filler = socket.socket(), socket.socket()
        self.unaccepted.bind(("127.0.0.1", 0))
        self.unaccepted.listen(0)
        self.filler.connect(self.unaccepted.getsockname())
        self.unaccepted_port = self.unaccepted.getsockname()[1]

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
    srv.release.set()
    srv.shutdown()
    srv.server_close()
    srv.filler.close()
    srv.unaccepted.close()
    thread.join(5)
