"""The control and state directory shared with the tests."""

import json
import os
import threading


def read_json(path: str, default=None):
    """The JSON value in a control file, or default when the file is missing."""
    try:
        with open(path, "rb") as f:
            return json.load(f)
    except FileNotFoundError:
        return default


def write_json_atomic(path: str, value) -> None:
    """Readers in other threads or processes see the old or the new file, never half of one."""
    tmp = f"{path}.{os.getpid()}.{threading.get_ident()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1)
    os.replace(tmp, path)


class JsonLines:
    """An append-only log of JSON objects, one per line, readable while it grows.

    The file is opened for each line, so a test may truncate or remove it at any time.
    """

    def __init__(self, path: str):
        self._path = path
        self._lock = threading.Lock()

    def append(self, record: dict) -> None:
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self._lock, open(self._path, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


class StateDir:
    def __init__(self, root: str):
        self.root = os.path.abspath(root)
        for sub in ("configs", "software", "files"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        self.requests = JsonLines(self.path("requests.jsonl"))
        self.dns_queries = JsonLines(self.path("dns.jsonl"))
        self.proxy_log = JsonLines(self.path("proxy.jsonl"))

    def path(self, *parts: str) -> str:
        return os.path.join(self.root, *parts)

    def entry(self, folder: str, name: str):
        """The path of a named entry inside folder, or None when the name would leave it."""
        base = self.path(folder)
        candidate = os.path.normpath(os.path.join(base, name))
        if not name or not candidate.startswith(base + os.sep):
            return None
        return candidate
