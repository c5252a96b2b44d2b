"""Ed25519 keys of the simulated vendor and the signed configuration envelope."""

import base64
import hashlib
import json
import os
import secrets
import threading

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

DEFAULT_KIDS = ("k1", "k2")

_RAW = serialization.Encoding.Raw
_PRIV_RAW = serialization.PrivateFormat.Raw
_PUB_RAW = serialization.PublicFormat.Raw
_NO_ENC = serialization.NoEncryption()


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def seed_of(key: Ed25519PrivateKey) -> bytes:
    return key.private_bytes(_RAW, _PRIV_RAW, _NO_ENC)


def public_of(key: Ed25519PrivateKey) -> bytes:
    return key.public_key().public_bytes(_RAW, _PUB_RAW)


class KeyRing:
    """The keys generated at start, overlaid by STATE/keys.json on every use.

    keys.json maps a kid to the base64 of a 32-byte seed, so a test can pin a
    key or add one while the simulator runs.
    """

    def __init__(self, state_dir: str):
        self._path = os.path.join(state_dir, "keys.json")
        self._generated = {kid: Ed25519PrivateKey.generate() for kid in DEFAULT_KIDS}
        self._lock = threading.Lock()

    def keys(self) -> dict:
        with self._lock:
            keys = dict(self._generated)
        try:
            with open(self._path, "rb") as f:
                overrides = json.load(f)
        except FileNotFoundError:
            return keys
        for kid, seed in overrides.items():
            keys[kid] = Ed25519PrivateKey.from_private_bytes(base64.b64decode(seed))
        return keys

    def get(self, kid: str):
        return self.keys().get(kid)

    def public_keys(self) -> dict:
        return {kid: b64(public_of(key)) for kid, key in self.keys().items()}


def default_record(ring: KeyRing) -> str:
    return "; ".join(f"{kid}={pub}" for kid, pub in ring.public_keys().items())


# Ed25519 signatures from the library are deterministic. To hand out a fresh,
# equally valid signature for the same data (what a vendor re-signing its
# configuration looks like), the nonce is drawn at random here instead, with the
# group arithmetic of RFC 8032 section 6.
_P = 2**255 - 19
_L = 2**252 + 27742317777372353535851937790883648493
_D = -121665 * pow(121666, _P - 2, _P) % _P
_GY = 4 * pow(5, _P - 2, _P) % _P


def _recover_x(y: int, sign: int) -> int:
    x2 = (y * y - 1) * pow(_D * y * y + 1, _P - 2, _P) % _P
    x = pow(x2, (_P + 3) // 8, _P)
    if (x * x - x2) % _P != 0:
        x = x * pow(2, (_P - 1) // 4, _P) % _P
    if x & 1 != sign:
        x = _P - x
    return x


_GX = _recover_x(_GY, 0)
_BASE = (_GX, _GY, 1, _GX * _GY % _P)


def _add(p, q):
    a = (p[1] - p[0]) * (q[1] - q[0]) % _P
    b = (p[1] + p[0]) * (q[1] + q[0]) % _P
    c = 2 * p[3] * q[3] * _D % _P
    d = 2 * p[2] * q[2] % _P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % _P, g * h % _P, f * g % _P, e * h % _P)


def _multiply(scalar: int, point):
    result = (0, 1, 1, 0)
    while scalar:
        if scalar & 1:
            result = _add(result, point)
        point = _add(point, point)
        scalar >>= 1
    return result


def _encode(point) -> bytes:
    zinv = pow(point[2], _P - 2, _P)
    x, y = point[0] * zinv % _P, point[1] * zinv % _P
    return int.to_bytes(y | ((x & 1) << 255), 32, "little")


def sign_randomized(key: Ed25519PrivateKey, message: bytes) -> bytes:
    digest = hashlib.sha512(seed_of(key)).digest()
    a = int.from_bytes(digest[:32], "little")
    a &= (1 << 254) - 8
    a |= 1 << 254
    r = secrets.randbelow(_L)
    encoded_r = _encode(_multiply(r, _BASE))
    k = int.from_bytes(hashlib.sha512(encoded_r + public_of(key) + message).digest(), "little")
    s = (r + k * a) % _L
    return encoded_r + int.to_bytes(s, 32, "little")


def sign(key: Ed25519PrivateKey, message: bytes, fresh: bool) -> bytes:
    return sign_randomized(key, message) if fresh else key.sign(message)


def envelope_body(published: dict, ring: KeyRing) -> bytes:
    """The body the configuration service sends for one STATE/configs entry."""
    data = published.get("data", "")
    kid = published.get("kid", "k1")
    key = ring.get(published.get("sign_kid", kid))
    if key is None:
        # An unknown signer still yields a well-formed signature that nothing
        # published can verify.
        key = Ed25519PrivateKey.generate()
    signature = bytearray(sign(key, data.encode("utf-8"), bool(published.get("resign_each_request"))))
    if published.get("bad_signature"):
        signature[0] ^= 0x01
    sig = published.get("sig_override", b64(bytes(signature)))
    if published.get("form", "object") == "array":
        value = [data, sig, kid]
    else:
        value = {"data": data, "sig": sig, "kid": kid}
        value.update(published.get("extra_members", {}))
    text = published.get("body_prefix", "") + json.dumps(value, ensure_ascii=False)
    return (text + published.get("body_suffix", "")).encode("utf-8")
