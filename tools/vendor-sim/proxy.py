"""An HTTP CONNECT proxy that records where clients ask to go and tunnels bytes.

It only ever connects to loopback: names under the vendor domain lead to the
simulator's host address, loopback literals and "localhost" to themselves.
"""

import ipaddress
import selectors
import socket
import socketserver
import threading

CONNECT_TIMEOUT = 10
IDLE_TIMEOUT = 60


def _loopback_target(host: str, domain: str, host_address: str):
    name = host.strip("[]").lower().rstrip(".")
    if name == domain or name.endswith("." + domain):
        return host_address
    if name == "localhost":
        return "127.0.0.1"
    try:
        return name if ipaddress.ip_address(name).is_loopback else None
    except ValueError:
        return None


class _Handler(socketserver.StreamRequestHandler):
    timeout = IDLE_TIMEOUT
    # Unbuffered, so no byte of the tunnelled stream is left behind in a buffer.
    rbufsize = 0

    def handle(self):
        server = self.server
        request_line = self.rfile.readline(8192).decode("latin-1").strip()
        headers = {}
        while True:
            line = self.rfile.readline(8192).decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        method, _, rest = request_line.partition(" ")
        target = rest.partition(" ")[0]
        server.state.proxy_log.append({"method": method, "target": target, "headers": headers})
        if method != "CONNECT":
            self._reply("405 Method Not Allowed")
            return
        host, _, port = target.rpartition(":")
        address = _loopback_target(host, server.domain, server.host_address)
        if address is None or not port.isdigit():
            self._reply("502 Bad Gateway")
            return
        try:
            upstream = socket.create_connection((address, int(port)), CONNECT_TIMEOUT)
        except OSError:
            self._reply("502 Bad Gateway")
            return
        with upstream:
            self._reply("200 Connection established")
            self._tunnel(upstream)

    def _reply(self, status: str):
        self.wfile.write(f"HTTP/1.1 {status}\r\n\r\n".encode("ascii"))
        self.wfile.flush()

    def _tunnel(self, upstream):
        client = self.connection
        peers = {client: upstream, upstream: client}
        with selectors.DefaultSelector() as selector:
            for sock in peers:
                selector.register(sock, selectors.EVENT_READ)
            while not self.server.stop_event.is_set():
                events = selector.select(IDLE_TIMEOUT)
                if not events:
                    return
                for key, _ in events:
                    data = key.fileobj.recv(65536)
                    if not data:
                        return
                    peers[key.fileobj].sendall(data)


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, address, state, domain, host_address, stop_event):
        super().__init__(address, _Handler)
        self.state = state
        self.domain = domain.lower().rstrip(".")
        self.host_address = host_address
        self.stop_event = stop_event

    def start(self):
        threading.Thread(target=self.serve_forever, args=(0.2,), daemon=True).start()
