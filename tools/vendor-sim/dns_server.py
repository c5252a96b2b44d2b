"""A small authoritative name server for the vendor domain, over UDP and TCP."""

import ipaddress
import random
import socket
import socketserver
import struct
import threading

from state import read_json

TYPE_A, TYPE_TXT, TYPE_AAAA, TYPE_OPT = 1, 16, 28, 41
TYPE_NAMES = {TYPE_A: "A", TYPE_TXT: "TXT", TYPE_AAAA: "AAAA"}
RCODES = {"NOERROR": 0, "FORMERR": 1, "SERVFAIL": 2, "NXDOMAIN": 3, "NOTIMP": 4, "REFUSED": 5}
CLASS_IN = 1
UDP_LIMIT = 512
EDNS_PAYLOAD = 1232


class Query:
    def __init__(self, packet: bytes):
        self.id, self.flags, qdcount, ancount, nscount, arcount = struct.unpack_from("!6H", packet)
        if qdcount != 1:
            raise ValueError("one question expected")
        labels, offset = [], 12
        while packet[offset]:
            length = packet[offset]
            if length & 0xC0:
                raise ValueError("compressed question name")
            labels.append(packet[offset + 1 : offset + 1 + length].decode("ascii", "replace"))
            offset += 1 + length
        offset += 1
        self.qtype, self.qclass = struct.unpack_from("!HH", packet, offset)
        offset += 4
        self.question = packet[12:offset]
        self.name = ".".join(labels).lower()
        self.udp_limit = UDP_LIMIT
        self.edns = False
        if ancount == 0 and nscount == 0 and arcount >= 1 and packet[offset] == 0:
            rtype, payload = struct.unpack_from("!HH", packet, offset + 1)
            if rtype == TYPE_OPT:
                self.edns = True
                self.udp_limit = max(UDP_LIMIT, min(payload, EDNS_PAYLOAD))


def character_strings(record) -> bytes:
    """TXT rdata: a list is taken as the character-strings themselves, a text is
    cut into pieces of at most 255 bytes."""
    if isinstance(record, list):
        pieces = [part.encode("utf-8") for part in record]
    else:
        data = record.encode("utf-8")
        pieces = [data[i : i + 255] for i in range(0, len(data), 255)] or [b""]
    return b"".join(bytes([len(piece)]) + piece for piece in pieces)


class Zone:
    """What one name server answers. role is "primary" or "fallback"."""

    def __init__(self, role, state, ring, domain, key_name, host_address, default_record):
        self.role = role
        self.state = state
        self.ring = ring
        self.domain = domain.lower().rstrip(".")
        self.key_name = key_name.lower().rstrip(".")
        self.host_address = socket.inet_aton(host_address)
        self.default_record = default_record

    def _settings(self):
        settings = read_json(self.state.path("dns.json"), {})
        records = settings.get("txt")
        rcode = settings.get("txt_rcode", "NOERROR")
        if self.role == "fallback":
            records = settings.get("fallback_txt", records)
            rcode = settings.get("fallback_txt_rcode", rcode)
        if records is None:
            records = [self.default_record(self.ring)]
        return records, rcode

    def _records(self, records):
        public = self.ring.public_keys()

        def substitute(text):
            for kid, key in public.items():
                text = text.replace("{pub:" + kid + "}", key)
            return text

        return [
            [substitute(part) for part in r] if isinstance(r, list) else substitute(r)
            for r in records
        ]

    def answer(self, query: Query):
        """(rcode, [(type, rdata)]), or None to stay silent."""
        inside = query.name == self.domain or query.name.endswith("." + self.domain)
        if query.qclass != CLASS_IN or not inside:
            return RCODES["NXDOMAIN"], []
        if query.qtype == TYPE_A:
            return RCODES["NOERROR"], [(TYPE_A, self.host_address)]
        if query.qtype == TYPE_TXT and query.name == self.key_name:
            records, rcode = self._settings()
            if rcode == "drop":
                return None
            if rcode != "NOERROR":
                return RCODES[rcode], []
            answers = [(TYPE_TXT, character_strings(r)) for r in self._records(records)]
            return RCODES["NOERROR"], answers
        return RCODES["NOERROR"], []

    def respond(self, packet: bytes, transport: str):
        try:
            query = Query(packet)
        except (ValueError, IndexError, struct.error):
            return self._format_error(packet)
        self.state.dns_queries.append(
            {
                "server": self.role,
                "transport": transport,
                "name": query.name,
                "type": TYPE_NAMES.get(query.qtype, query.qtype),
            }
        )
        result = self.answer(query)
        if result is None:
            return None
        rcode, answers = result
        limit = query.udp_limit if transport == "udp" else 65535
        return build_response(query, rcode, answers, limit)

    @staticmethod
    def _format_error(packet: bytes):
        if len(packet) < 12:
            return None
        (qid,) = struct.unpack_from("!H", packet)
        return struct.pack("!6H", qid, 0x8000 | RCODES["FORMERR"], 0, 0, 0, 0)


def build_response(query: Query, rcode: int, answers, limit: int) -> bytes:
    records = b"".join(
        struct.pack("!HHHIH", 0xC00C, rtype, CLASS_IN, 0, len(rdata)) + rdata
        for rtype, rdata in answers
    )
    opt = struct.pack("!BHHIH", 0, TYPE_OPT, EDNS_PAYLOAD, 0, 0) if query.edns else b""
    flags = 0x8000 | (query.flags & 0x7900) | 0x0400 | 0x0080 | rcode
    count = len(answers)
    if 12 + len(query.question) + len(records) + len(opt) > limit:
        # Too long for this transport: the client asks again over TCP.
        flags |= 0x0200
        records, count = b"", 0
    header = struct.pack("!6H", query.id, flags, 1, count, 0, 1 if opt else 0)
    return header + query.question + records + opt


class _UdpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        packet, sock = self.request
        reply = self.server.zone.respond(packet, "udp")
        if reply is not None:
            sock.sendto(reply, self.client_address)


class _TcpHandler(socketserver.StreamRequestHandler):
    timeout = 10

    def handle(self):
        while True:
            head = self.rfile.read(2)
            if len(head) < 2:
                return
            (length,) = struct.unpack("!H", head)
            packet = self.rfile.read(length)
            if len(packet) < length:
                return
            reply = self.server.zone.respond(packet, "tcp")
            if reply is None:
                return
            self.wfile.write(struct.pack("!H", len(reply)) + reply)


class _UdpServer(socketserver.ThreadingUDPServer):
    daemon_threads = True
    block_on_close = False


class _TcpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True


def _auto_candidates():
    # Random addresses in 127.77.0.0/16 keep parallel simulators apart while all of
    # them listen on port 53, the only port a resolver file can name.
    rng = random.SystemRandom()
    for _ in range(200):
        yield f"127.77.{rng.randint(1, 254)}.{rng.randint(1, 254)}", 53


def parse_listen(text: str, default_port: int):
    if text == "auto":
        return None
    host, _, port = text.partition(":")
    ipaddress.IPv4Address(host)
    return host, int(port) if port else default_port


class DnsServer:
    """UDP and TCP listeners on one address and port, serving one zone."""

    def __init__(self, listen: str, zone: Zone):
        address = parse_listen(listen, 53)
        candidates = [address] if address else _auto_candidates()
        last_error = None
        for candidate in candidates:
            try:
                self._udp = _UdpServer(candidate, _UdpHandler)
            except OSError as error:
                last_error = error
                continue
            udp_port = self._udp.server_address[1]
            try:
                self._tcp = _TcpServer((candidate[0], udp_port), _TcpHandler)
            except OSError as error:
                self._udp.server_close()
                last_error = error
                continue
            break
        else:
            raise OSError(f"cannot listen for DNS on {listen}: {last_error}")
        self._udp.zone = zone
        self._tcp.zone = zone
        self.address, self.port = self._udp.server_address

    def describe(self) -> str:
        return f"{self.address}:{self.port}"

    def start(self):
        for server in (self._udp, self._tcp):
            threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()

    def stop(self):
        for server in (self._udp, self._tcp):
            server.shutdown()
            server.server_close()
