#!/usr/bin/python3
"""The local vendor: configuration service, key records in DNS, software service,
download host and a CONNECT proxy, all on loopback. See README.md."""

import argparse
import os
import signal
import sys
import threading

# The sources stay clean: no __pycache__ next to them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from dns_server import DnsServer, Zone  # noqa: E402
from https_server import HttpsServer  # noqa: E402
from proxy import ProxyServer  # noqa: E402
from script import ScriptRules  # noqa: E402
from services import Md5Cache  # noqa: E402
from signing import KeyRing, default_record  # noqa: E402
from state import StateDir, write_json_atomic  # noqa: E402


def address_and_port(text: str, default_port: int):
    host, _, port = text.rpartition(":")
    if not host:
        return text, default_port
    return host, int(port)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--state", required=True, help="control and state directory")
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--https-listen", default="127.0.0.1:18443",
                        help="ADDR:PORT, port 0 picks one")
    parser.add_argument("--dns-listen", default="127.0.0.77:53", help='ADDR[:PORT] or "auto"')
    parser.add_argument("--fallback-dns-listen", default="127.0.0.78:53",
                        help='ADDR[:PORT], "auto" or "none"')
    parser.add_argument("--proxy-listen", help="ADDR:PORT of the CONNECT proxy (off when absent)")
    parser.add_argument("--host-address", default="127.0.0.1", help="answer to A queries")
    parser.add_argument("--domain", default="varnelo.test")
    parser.add_argument("--key-name", default="txt.varnelo.test")
    return parser.parse_args(argv)


class App:
    """What every request handler shares."""

    def __init__(self, state: StateDir):
        self.state = state
        self.ring = KeyRing(state.root)
        self.script = ScriptRules(state.path("script.json"))
        self.md5s = Md5Cache()
        self.stop_event = threading.Event()


def main(argv) -> int:
    args = parse_args(argv)
    app = App(StateDir(args.state))
    try:
        servers = start_servers(args, app)
    except (OSError, ValueError) as error:
        print(f"vendor-sim: {error}", file=sys.stderr)
        return 1
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: app.stop_event.set())
    serve(app, *servers)
    return 0


def serve(app, https, dns, fallback, proxy) -> None:
    threading.Thread(target=https.serve_forever, args=(0.2,), daemon=True).start()
    for server in filter(None, (dns, fallback, proxy)):
        server.start()
    ready = {
        "https_port": https.server_address[1],
        "dns": dns.describe(),
        "fallback_dns": fallback.describe() if fallback else None,
        "proxy_port": proxy.server_address[1] if proxy else None,
        "public_keys": app.ring.public_keys(),
        "pid": os.getpid(),
    }
    write_json_atomic(app.state.path("ready.json"), ready)

    # Waiting with a timeout keeps the main thread able to run the signal handlers.
    while not app.stop_event.wait(0.5):
        pass
    for server in filter(None, (https, proxy)):
        server.shutdown()
        server.server_close()
    for server in filter(None, (dns, fallback)):
        server.stop()


def start_servers(args, app):
    """Every listening socket, bound before anything is served."""

    def zone(role):
        return Zone(role, app.state, app.ring, args.domain, args.key_name, args.host_address,
                    default_record)

    https = HttpsServer(address_and_port(args.https_listen, 18443), app, args.cert, args.key)
    dns = DnsServer(args.dns_listen, zone("primary"))
    fallback = None
    if args.fallback_dns_listen != "none":
        fallback = DnsServer(args.fallback_dns_listen, zone("fallback"))
    proxy = None
    if args.proxy_listen:
        proxy = ProxyServer(address_and_port(args.proxy_listen, 0), app.state, args.domain,
                            args.host_address, app.stop_event)
    return https, dns, fallback, proxy


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
