"""Answers and how they are put on the wire, with the scripted delivery faults."""

import base64
import gzip
import socket
import time
from email.utils import formatdate

BLOCK = 64 * 1024


class Response:
    """Status, headers (lower-case names, in order) and a body held in memory or
    read from a slice of a file, so large downloads stream."""

    def __init__(self, status: int, headers=None, body: bytes = b"", file_slice=None):
        self.status = status
        self.headers = dict(headers or {})
        self.body = body
        self.file_slice = file_slice  # (path, offset, length)

    def length(self) -> int:
        return self.file_slice[2] if self.file_slice else len(self.body)

    def chunks(self):
        if not self.file_slice:
            if self.body:
                yield self.body
            return
        path, offset, remaining = self.file_slice
        with open(path, "rb") as f:
            f.seek(offset)
            while remaining > 0:
                block = f.read(min(BLOCK, remaining))
                if not block:
                    return
                remaining -= len(block)
                yield block


def text_response(status: int, text: str, content_type="text/plain; charset=utf-8") -> Response:
    return Response(status, {"content-type": content_type}, text.encode("utf-8"))


def scripted_response(rule: dict) -> Response:
    if "body_base64" in rule:
        body = base64.b64decode(rule["body_base64"])
    elif "body_size" in rule:
        body = b"x" * int(rule["body_size"])
    else:
        body = rule.get("body", "").encode("utf-8")
    return Response(int(rule.get("status", 200)), {"content-type": "text/plain"}, body)


def _bodyless(status: int) -> bool:
    return status < 200 or status in (204, 304)


def deliver(handler, response: Response, rule, head_only: bool, stop_event) -> None:
    """Writes the answer on the handler's connection, applying the delivery members
    of rule (gzip, chunked, announce_length, headers, delay_seconds, stall_seconds,
    drop_after_bytes)."""
    rule = rule or {}
    headers = {"server": "varnelo-vendor-sim", "date": formatdate(time.time(), usegmt=True)}
    headers.update(response.headers)
    chunks, length = response.chunks, response.length()
    if rule.get("gzip"):
        packed = gzip.compress(b"".join(response.chunks()))
        headers["content-encoding"] = "gzip"
        chunks, length = (lambda: iter([packed])), len(packed)
    chunked = bool(rule.get("chunked"))
    if not _bodyless(response.status):
        if chunked:
            headers["transfer-encoding"] = "chunked"
        elif rule.get("announce_length", True):
            headers["content-length"] = str(length)
        else:
            # Without a length or chunks, only the end of the connection ends the body.
            headers["connection"] = "close"
            handler.close_connection = True
    for name, value in rule.get("headers", {}).items():
        if value is None:
            headers.pop(name.lower(), None)
        else:
            headers[name.lower()] = str(value)

    delay = float(rule.get("delay_seconds", 0))
    if delay > 0:
        stop_event.wait(delay)
    _write_head(handler, response.status, headers)
    if head_only or _bodyless(response.status):
        return
    stall = float(rule.get("stall_seconds", 0))
    if stall > 0:
        stop_event.wait(stall)
    _write_body(handler, chunks(), chunked, rule.get("drop_after_bytes"))


def _write_head(handler, status: int, headers: dict) -> None:
    # Written by hand rather than with send_header, so that a test can send any
    # bytes in a header value (text is sent as UTF-8).
    phrase = handler.responses.get(status, ("",))[0]
    lines = [f"HTTP/1.1 {status} {phrase}".encode("latin-1")]
    lines += [name.encode("latin-1") + b": " + value.encode("utf-8")
              for name, value in headers.items()]
    handler.wfile.write(b"\r\n".join(lines) + b"\r\n\r\n")
    handler.wfile.flush()
    if headers.get("connection", "").lower() == "close":
        handler.close_connection = True


def _write_body(handler, chunks, chunked: bool, drop_after) -> None:
    remaining = None if drop_after is None else int(drop_after)
    for chunk in chunks:
        if remaining is not None:
            chunk = chunk[:remaining]
            remaining -= len(chunk)
        if chunk:
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
        if remaining == 0:
            abort(handler)
            return
    if chunked:
        handler.wfile.write(b"0\r\n\r\n")
    handler.wfile.flush()


def abort(handler) -> None:
    """Cuts the connection where it stands, as a failing server or network would."""
    handler.wfile.flush()
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
