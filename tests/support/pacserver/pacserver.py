"""A proxy auto-configuration script served over HTTP on loopback, for the
proxy tests: `with serve_pac(text) as server:` gives `server.url(name)`
("/proxy.pac" serves the script, any other path 404) and `server.requests`
(the paths asked for)."""
import contextlib
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAC_PATH = "/proxy.pac"


class _Handler(BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the standard library's name)
        self.server.requests.append(self.path)
        body = self.server.pac.encode() if self.path == PAC_PATH else b"not here"
        self.send_response(200 if self.path == PAC_PATH else 404)
        self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PacServer(ThreadingHTTPServer):
    def __init__(self, pac):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.pac = pac
        self.requests = []

    def url(self, path=PAC_PATH):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


@contextlib.contextmanager
def serve_pac(pac):
    server = PacServer(pac)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join(5)
