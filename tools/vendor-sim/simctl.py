"""Drive the vendor simulator from Python: start and stop it, publish what the
vendor serves, script answers, read what it received.

    import simctl
    with simctl.start(build_dir) as sim:
        sim.publish_config("abcdefgh01234567", '{"x": 1}')
        ...
"""

import ctypes
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
TYPES = {"A": 1, "TXT": 16, "AAAA": 28}
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A test run that is killed must not leave a simulator holding its ports.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _write_atomic(path: str, data: bytes) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _write_json(path: str, value) -> None:
    _write_atomic(path, json.dumps(value, ensure_ascii=False).encode("utf-8"))


def _read_jsonl(path: str) -> list:
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []


class Sim:
    def __init__(self, state_dir: str, process: subprocess.Popen, ready: dict, owns_state: bool):
        self.state_dir = state_dir
        self.process = process
        self.ready = ready
        self._owns_state = owns_state

    # -- addresses -------------------------------------------------------------
    @property
    def https_port(self) -> int:
        return self.ready["https_port"]

    @property
    def dns(self) -> str:
        """"ADDR:PORT" of the primary name server."""
        return self.ready["dns"]

    @property
    def fallback_dns(self):
        return self.ready["fallback_dns"]

    @property
    def proxy_port(self):
        return self.ready["proxy_port"]

    @property
    def public_keys(self) -> dict:
        return self.ready["public_keys"]

    def url(self, path: str, host: str = "api.varnelo.test") -> str:
        return f"https://{host}:{self.https_port}{path}"

    def write_resolv_conf(self, path: str) -> str:
        return write_resolv_conf(path, self.dns.rpartition(":")[0])

    def path(self, *parts: str) -> str:
        return os.path.join(self.state_dir, *parts)

    # -- what the vendor publishes ---------------------------------------------
    def publish_config(self, config_id: str, data: str, kid: str = "k1", **options) -> None:
        """options: form, sign_kid, bad_signature, etag, last_modified, extra_members,
        resign_each_request, sig_override, body_prefix, body_suffix."""
        published = {"data": data, "kid": kid, **options}
        _write_json(self.path("configs", config_id + ".json"), published)

    def withdraw_config(self, config_id: str) -> None:
        _remove(self.path("configs", config_id + ".json"))

    def publish_software(self, config_id: str, url: str, mode: str = "redirect", **options) -> None:
        published = {"mode": mode, "url": url, **options}
        _write_json(self.path("software", config_id + ".json"), published)

    def withdraw_software(self, config_id: str) -> None:
        _remove(self.path("software", config_id + ".json"))

    def publish_core(self, name: str, content: bytes, **meta) -> str:
        """Serves content at /files/<name>; meta: etag, etag_style, last_modified.
        Returns the MD5 of the content in lower-case hex."""
        if meta:
            _write_json(self.path("files", name + ".meta.json"), meta)
        else:
            _remove(self.path("files", name + ".meta.json"))
        _write_atomic(self.path("files", name), content)
        return hashlib.md5(content).hexdigest()

    def withdraw_core(self, name: str) -> None:
        _remove(self.path("files", name))
        _remove(self.path("files", name + ".meta.json"))

    def set_keys(self, seeds: dict) -> None:
        """kid -> base64 of a 32-byte Ed25519 seed, over the generated k1 and k2."""
        _write_json(self.path("keys.json"), seeds)

    def set_dns(self, **settings) -> None:
        """txt, fallback_txt (lists of records), txt_rcode, fallback_txt_rcode."""
        _write_json(self.path("dns.json"), settings)

    # -- scripted answers ------------------------------------------------------
    def set_script(self, rules: list) -> None:
        _write_json(self.path("script.json"), rules)

    def add_rule(self, **rule) -> None:
        try:
            with open(self.path("script.json"), encoding="utf-8") as f:
                rules = json.load(f)
        except FileNotFoundError:
            rules = []
        self.set_script(rules + [rule])

    def script(self) -> list:
        try:
            with open(self.path("script.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return []

    # -- what the vendor received ----------------------------------------------
    def requests(self) -> list:
        return _read_jsonl(self.path("requests.jsonl"))

    def dns_log(self) -> list:
        return _read_jsonl(self.path("dns.jsonl"))

    def proxy_log(self) -> list:
        return _read_jsonl(self.path("proxy.jsonl"))

    def clear_logs(self) -> None:
        for name in ("requests.jsonl", "dns.jsonl", "proxy.jsonl"):
            _remove(self.path(name))

    # -- lifetime --------------------------------------------------------------
    def stop(self, timeout: float = 10) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._owns_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def start(build_dir: str, state_dir: str = None, https_listen: str = "127.0.0.1:0",
          dns_listen: str = "auto", fallback_dns_listen: str = "auto", proxy_listen: str = None,
          extra_args=(), timeout: float = 15, cert: str = None, key: str = None) -> Sim:
    """Starts the simulator and waits until all its sockets listen.

    The certificate and key default to the ones the build made in
    <build_dir>/vendor-sim. Without state_dir a temporary one is made and removed
    by stop().
    """
    owns_state = state_dir is None
    if owns_state:
        state_dir = tempfile.mkdtemp(prefix="vendor-sim-")
    os.makedirs(state_dir, exist_ok=True)
    ready_path = os.path.join(state_dir, "ready.json")
    _remove(ready_path)
    args = [
        PYTHON, os.path.join(HERE, "vendor_sim.py"),
        "--state", state_dir,
        "--cert", cert or os.path.join(build_dir, "vendor-sim", "server.pem"),
        "--key", key or os.path.join(build_dir, "vendor-sim", "server.key"),
        "--https-listen", https_listen,
        "--dns-listen", dns_listen,
        "--fallback-dns-listen", fallback_dns_listen,
    ]
    if proxy_listen:
        args += ["--proxy-listen", proxy_listen]
    args += list(extra_args)
    with open(os.path.join(state_dir, "sim.log"), "ab") as log:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   preexec_fn=_die_with_parent)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(ready_path):
            with open(ready_path, encoding="utf-8") as f:
                return Sim(state_dir, process, json.load(f), owns_state)
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    process.wait()
    with open(os.path.join(state_dir, "sim.log"), encoding="utf-8", errors="replace") as f:
        log_text = f.read()
    if owns_state:
        shutil.rmtree(state_dir, ignore_errors=True)
    raise RuntimeError(f"vendor simulator did not become ready:\n{log_text}")


def write_resolv_conf(path: str, address: str) -> str:
    """A resolver file naming one name server; path may be a directory."""
    if os.path.isdir(path):
        path = os.path.join(path, "resolv.conf")
    _write_atomic(path, f"nameserver {address}\n".encode("ascii"))
    return path


def dns_query(server: str, name: str, qtype: str = "TXT", tcp: bool = False, timeout: float = 5):
    """Asks one name server ("ADDR:PORT") one question.
    Returns (rcode, truncated, [rdata bytes]), or None when no answer came."""
    host, _, port = server.rpartition(":")
    qid = random.randrange(65536)
    question = b"".join(bytes([len(label)]) + label.encode("ascii") for label in name.split("."))
    packet = struct.pack("!6H", qid, 0x0100, 1, 0, 0, 0) + question + b"\0"
    packet += struct.pack("!HH", TYPES[qtype], 1)
    kind = socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM
    with socket.socket(socket.AF_INET, kind) as sock:
        sock.settimeout(timeout)
        try:
            sock.connect((host, int(port)))
            if tcp:
                sock.sendall(struct.pack("!H", len(packet)) + packet)
                reply = _recv_exact(sock, struct.unpack("!H", _recv_exact(sock, 2))[0])
            else:
                sock.send(packet)
                reply = sock.recv(65535)
        except (socket.timeout, ConnectionError):
            return None
    rid, flags, _, ancount, _, _ = struct.unpack_from("!6H", reply)
    assert rid == qid
    offset = 12 + len(question) + 1 + 4
    answers = []
    for _ in range(ancount):
        offset += 2  # the name is always a pointer to the question
        _, _, _, length = struct.unpack_from("!HHIH", reply, offset)
        offset += 10
        answers.append(reply[offset : offset + length])
        offset += length
    return flags & 0x000F, bool(flags & 0x0200), answers


def _recv_exact(sock, count: int) -> bytes:
    data = b""
    while len(data) < count:
        more = sock.recv(count - len(data))
        if not more:
            raise ConnectionError("short read")
        data += more
    return data


def txt_strings(rdata: bytes) -> list:
    """The character-strings of one TXT record."""
    strings, offset = [], 0
    while offset < len(rdata):
        length = rdata[offset]
        strings.append(rdata[offset + 1 : offset + 1 + length])
        offset += 1 + length
    return strings
