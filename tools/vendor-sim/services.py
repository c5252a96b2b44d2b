"""The three HTTP services of the vendor: configuration, software and downloads."""

import hashlib
import os
import threading
from email.utils import formatdate

from responses import Response, text_response
from signing import envelope_body
from state import read_json


def _etag_tokens(header: str):
    return [token.strip() for token in header.split(",") if token.strip()]


def _strip_weak(tag: str) -> str:
    return tag[2:] if tag.startswith("W/") else tag


def not_modified(headers, etag_matches, last_modified) -> bool:
    """Conditional GET/HEAD: If-None-Match decides when it is present; only
    without it does If-Modified-Since count (exact match of the value sent)."""
    if_none_match = headers.get("if-none-match")
    if if_none_match is not None:
        return any(t == "*" or etag_matches(t) for t in _etag_tokens(if_none_match))
    since = headers.get("if-modified-since")
    return since is not None and last_modified is not None and since == last_modified


def _validators(etag, last_modified) -> dict:
    headers = {}
    if etag is not None:
        headers["etag"] = etag
    if last_modified is not None:
        headers["last-modified"] = last_modified
    return headers


def config_service(state, ring, config_id: str, headers) -> Response:
    path = state.entry("configs", config_id + ".json")
    published = read_json(path) if path and "/" not in config_id else None
    if published is None:
        return text_response(404, "no configuration for this config-id\n")
    body = envelope_body(published, ring)
    etag = published.get("etag", '"' + hashlib.sha256(body).hexdigest()[:32] + '"')
    last_modified = published.get("last_modified")
    validators = _validators(etag, last_modified)
    if not_modified(headers, lambda t: etag is not None and _strip_weak(t) == _strip_weak(etag),
                    last_modified):
        return Response(304, validators)
    validators["content-type"] = "application/json"
    return Response(200, validators, body)


def software_service(state, config_id: str) -> Response:
    path = state.entry("software", config_id + ".json")
    published = read_json(path) if path and "/" not in config_id else None
    if published is None:
        return text_response(404, "no software for this config-id\n")
    if published.get("mode", "redirect") == "redirect":
        headers = {"location": published["url"]} if "url" in published else {}
        return Response(int(published.get("status", 302)), headers)
    return text_response(int(published.get("status", 200)), published.get("body", published.get("url", "")))


class Md5Cache:
    """MD5 of served files, kept while their size and modification time stay."""

    def __init__(self):
        self._lock = threading.Lock()
        self._known = {}

    def md5(self, path: str, stat) -> str:
        key = (path, stat.st_size, stat.st_mtime_ns)
        with self._lock:
            if key in self._known:
                return self._known[key]
        digest = hashlib.md5()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        with self._lock:
            self._known[key] = digest.hexdigest()
        return self._known[key]


ETAG_STYLES = {
    "quoted": lambda md5: f'"{md5}"',
    "weak": lambda md5: f'W/"{md5}"',
    "upper": lambda md5: f'"{md5.upper()}"',
    "weak_upper": lambda md5: f'W/"{md5.upper()}"',
    "bare": lambda md5: md5,
    "none": lambda md5: None,
}


def _normalise_tag(tag: str) -> str:
    return _strip_weak(tag.strip()).strip('"').lower()


def _byte_range(header, size: int):
    """(first, last) of a "bytes=N-" or "bytes=N-M" range, "unsatisfiable", or None
    when there is no usable single range (the whole file is then sent)."""
    if not header or not header.startswith("bytes="):
        return None
    first, sep, last = header[len("bytes="):].strip().partition("-")
    if not sep or not first.isdigit() or (last and not last.isdigit()):
        return None
    first = int(first)
    if first >= size:
        return "unsatisfiable"
    last = min(int(last), size - 1) if last else size - 1
    return (first, last) if last >= first else None


def download_host(state, md5s: Md5Cache, name: str, headers, ignore_range: bool) -> Response:
    path = state.entry("files", name)
    if path is None or not os.path.isfile(path):
        return text_response(404, "no such file\n")
    stat = os.stat(path)
    size = stat.st_size
    md5 = md5s.md5(path, stat)
    meta = read_json(path + ".meta.json", {})
    etag = meta["etag"] if "etag" in meta else ETAG_STYLES[meta.get("etag_style", "quoted")](md5)
    last_modified = meta.get("last_modified", formatdate(stat.st_mtime, usegmt=True))
    common = _validators(etag, last_modified)
    common["accept-ranges"] = "bytes"
    if not_modified(headers, lambda t: _normalise_tag(t) == md5, last_modified):
        return Response(304, common)
    common["content-type"] = "application/octet-stream"
    wanted = None if ignore_range else _byte_range(headers.get("range"), size)
    if wanted == "unsatisfiable":
        common["content-range"] = f"bytes */{size}"
        return Response(416, common)
    if wanted is None:
        return Response(200, common, file_slice=(path, 0, size))
    first, last = wanted
    common["content-range"] = f"bytes {first}-{last}/{size}"
    return Response(206, common, file_slice=(path, first, last - first + 1))
