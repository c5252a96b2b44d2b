"""The vendor's web host: HTTPS on one port, routing by path, every request logged."""

import itertools
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

import services
from responses import abort, deliver, scripted_response, text_response
from script import replaces

HANDSHAKE_TIMEOUT = 10
IDLE_TIMEOUT = 60


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "varnelo-vendor-sim"
    timeout = IDLE_TIMEOUT

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_DELETE(self):
        self._serve()

    def _serve(self):
        app = self.server.app
        url = urlsplit(self.path)
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = f"{headers[name]}, {value}" if name in headers else value
        app.state.requests.append(
            {
                "method": self.command,
                "host": headers.get("host", ""),
                "path": url.path,
                "query": dict(parse_qsl(url.query, keep_blank_values=True)),
                "raw_query": url.query,
                "headers": headers,
                "header_names": [name.lower() for name in self.headers.keys()],
                "connection": self.server.connection_id(self.connection),
                "sni": getattr(self.connection, "sni", None),
            }
        )
        length = int(headers.get("content-length", "0") or 0)
        if length:
            self.rfile.read(length)
        rule = app.script.take(self.command, url.path)
        if replaces(rule):
            response = scripted_response(rule)
        else:
            response = self._route(app, url.path, headers, rule)
        try:
            deliver(self, response, rule, self.command == "HEAD", app.stop_event)
        except (ConnectionError, ssl.SSLError, TimeoutError):
            abort(self)

    def _route(self, app, path, headers, rule):
        if self.command not in ("GET", "HEAD"):
            return text_response(405, "method not allowed\n")
        prefix, _, rest = path.lstrip("/").partition("/")
        if prefix == "config" and rest:
            return services.config_service(app.state, app.ring, rest, headers)
        if prefix == "software" and rest:
            return services.software_service(app.state, rest)
        if prefix == "files" and rest:
            ignore_range = bool(rule and rule.get("ignore_range"))
            return services.download_host(app.state, app.md5s, rest, headers, ignore_range)
        return text_response(404, "not found\n")


class HttpsServer(ThreadingHTTPServer):
    """Each connection does its TLS handshake on its own thread, so a client that
    never finishes one cannot hold up the others."""

    daemon_threads = True
    block_on_close = False

    def __init__(self, address, app, cert: str, key: str):
        super().__init__(address, Handler)
        self.app = app
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            self.tls.load_cert_chain(cert, key)
        except (OSError, ssl.SSLError) as error:
            self.server_close()
            raise OSError(f"cannot load certificate {cert} with key {key}: {error}") from error
        self.tls.set_alpn_protocols(["http/1.1"])
        self.tls.sni_callback = self._remember_sni
        self._ids = itertools.count(1)
        self._lock = threading.Lock()

    @staticmethod
    def _remember_sni(tls_socket, server_name, context):
        tls_socket.sni = server_name

    def connection_id(self, connection) -> int:
        with self._lock:
            if not hasattr(connection, "sim_id"):
                connection.sim_id = next(self._ids)
            return connection.sim_id

    def finish_request(self, request, client_address):
        request.settimeout(HANDSHAKE_TIMEOUT)
        try:
            connection = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        except (ConnectionError, ssl.SSLError, TimeoutError):
            pass
        finally:
            connection.close()
