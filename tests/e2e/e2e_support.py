"""The launcher as a process against the vendor simulator.

Every scenario runs in a network namespace of its own (CTest starts it under
`unshare --net --mount`), so the simulator can listen on the addresses a default
build has compiled in (127.0.0.1:18443, name servers 127.0.0.77 and 127.0.0.78)
without touching the host or a scenario running beside it.
"""

import base64
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

BUILD_DIR = os.environ["VARNELO_BUILD_DIR"]
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "vendor-sim"))

import signing  # noqa: E402
import simctl  # noqa: E402

LAUNCHER = os.path.join(BUILD_DIR, "bin", "varnelo-launcher")
DEMO_CORE = os.path.join(BUILD_DIR, "bin", "demo-core")

# The launcher refuses a downloaded core below this size.
MIN_CORE_SIZE = 1 << 20
# Anything the launcher does on loopback finishes well within this on a loaded machine.
WAIT = 30.0
POLL = 0.05

LOG_LINE = re.compile(
    r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}[+-]\d{2}:\d{2} "
    r"\[varnelo-launcher\]\[(info|warn|errr)\] (.*)$"
)
BANNER = re.compile(r"^Varnelo - A Simple & Easy SD-WAN Solution v\S+$")
PROGRESS_PREFIX = "downloading core component, "

# The run's own lines that a service run must not write, and the download's.
FOREGROUND_ONLY = (
    "starting, loading configuration",
    "configuration unchanged, skipping",
    "starting core component",
    "update detected, restarting",
    "configuration unchanged, no restart needed",
    "configuration updated, restarting",
    "core component stopped, restarting",
    "core component missing, downloading",
)


def enter_private_network() -> None:
    """Brings up loopback, after making sure this is a namespace of our own."""
    with open("/proc/self/net/dev", encoding="ascii") as f:
        interfaces = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    if interfaces != ["lo"]:
        raise RuntimeError(
            "the end-to-end scenarios bind the launcher's fixed vendor addresses; "
            "run them in a network namespace of their own (unshare --net --mount)"
        )
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def wait_until(condition, timeout: float = WAIT, what: str = "condition", watch=None):
    """Polls condition until it returns something true, and returns that. With watch
    (a Run), gives up as soon as that launcher has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if watch is not None and not watch.running():
            watch.wait_for_output_end()
            if value := condition():
                return value
            raise AssertionError(f"the launcher ended (status {watch.process.returncode}) "
                                 f"before {what}\n{watch.transcript()}")
        if time.monotonic() >= deadline:
            transcript = "" if watch is None else "\n" + watch.transcript()
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}{transcript}")
        time.sleep(POLL)


def process_gone(pid: int) -> bool:
    """True once pid has ended; a zombie that nobody reaped yet counts as ended."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            state = f.read().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return True
    return state in ("Z", "X")


def demo_core_image(version: str) -> bytes:
    """The demo core with its version marker, padded to a size the launcher accepts."""
    with open(DEMO_CORE, "rb") as f:
        image = f.read()
    image += f"\nVARNELO-DEMO-CORE-VERSION={version}\n".encode("ascii")
    return image + b"\0" * max(0, MIN_CORE_SIZE - len(image))


class Vendor:
    """The simulator on the build's compiled-in addresses, with pinned signing keys so
    a scenario can sign envelopes of its own for scripted answers."""

    def __init__(self, config_id: str):
        self.config_id = config_id
        self.sim = simctl.start(
            BUILD_DIR,
            https_listen="127.0.0.1:18443",
            dns_listen="127.0.0.77:53",
            fallback_dns_listen="127.0.0.78:53",
        )
        self.sim.set_keys({kid: base64.b64encode(os.urandom(32)).decode() for kid in ("k1", "k2")})
        self._ring = signing.KeyRing(self.sim.state_dir)

    def stop(self) -> None:
        self.sim.stop()

    def envelope(self, data: str, **options) -> bytes:
        """The body the configuration service sends for data (signatures are
        deterministic unless resign_each_request is set)."""
        return signing.envelope_body({"data": data, **options}, self._ring)

    def publish_config(self, data: str, **options) -> None:
        self.sim.publish_config(self.config_id, data, **options)

    def answer_next_config_fetch(self, data: str) -> bytes:
        """The next configuration request gets data, whatever is published."""
        body = self.envelope(data)
        self.sim.add_rule(method="GET", path_prefix=self.config_path, body=body.decode("utf-8"))
        return body

    def delay_next_fetches(self, path_prefix: str, seconds: float) -> None:
        """The next request on path_prefix gets its normal answer, seconds late."""
        self.sim.add_rule(method="GET", path_prefix=path_prefix, delay_seconds=seconds)

    def answer_next_software_request(self, core_name: str) -> None:
        self.sim.add_rule(
            method="GET",
            path_prefix=self.software_path,
            status=302,
            headers={"location": self.core_url(core_name)},
        )

    def publish_core(self, name: str, version: str) -> bytes:
        image = demo_core_image(version)
        self.sim.publish_core(name, image)
        return image

    def publish_software(self, core_name: str) -> None:
        self.sim.publish_software(self.config_id, self.core_url(core_name))

    @staticmethod
    def core_url(name: str) -> str:
        return f"https://dl.varnelo.test:18443/files/{name}"

    @property
    def config_path(self) -> str:
        return f"/config/{self.config_id}"

    @property
    def software_path(self) -> str:
        return f"/software/{self.config_id}"

    def requests(self, method: str, path_prefix: str) -> list:
        return [
            r for r in self.sim.requests()
            if r["method"] == method and r["path"].startswith(path_prefix)
        ]

    def wait_for_requests(self, method: str, path_prefix: str, count: int) -> list:
        return wait_until(
            lambda: (found := self.requests(method, path_prefix)) and len(found) >= count and found,
            what=f"{count} {method} request(s) on {path_prefix}",
        )


@dataclass
class Core:
    """One start of the demo core, as it recorded itself."""

    pid: int
    stdin: bytes
    info: dict
    recorded_ns: int


@dataclass
class LogLine:
    stream: str
    level: str
    message: str


class Run:
    """One launcher process; both output streams are collected line by line."""

    def __init__(self, argv: list, env: dict, cwd: str):
        self._lines = {"stdout": [], "stderr": []}
        self._changed = threading.Condition()
        self.process = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env, cwd=cwd, preexec_fn=_default_sigint,
        )
        self.pid = self.process.pid
        self._readers = [
            threading.Thread(target=self._collect, args=(name, getattr(self.process, name)),
                             daemon=True)
            for name in self._lines
        ]
        for reader in self._readers:
            reader.start()

    def _collect(self, name: str, pipe) -> None:
        for raw in pipe:
            with self._changed:
                self._lines[name].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        pipe.close()

    # -- output -----------------------------------------------------------------
    def lines(self, stream: str) -> list:
        with self._changed:
            return list(self._lines[stream])

    def log(self, stream: str = None) -> list:
        found = []
        for name in ("stdout", "stderr") if stream is None else (stream,):
            for line in self.lines(name):
                match = LOG_LINE.match(line)
                if match:
                    found.append(LogLine(name, match.group(1), match.group(2)))
        return found

    def messages(self, stream: str, with_progress: bool = False) -> list:
        return [
            line.message for line in self.log(stream)
            if with_progress or not line.message.startswith(PROGRESS_PREFIX)
        ]

    def transcript(self) -> str:
        return "\n".join(
            [f"--- standard output of {self.pid}:", *self.lines("stdout"),
             f"--- standard error of {self.pid}:", *self.lines("stderr")]
        )

    def wait_for_message(self, text: str, stream: str, count: int = 1) -> None:
        wait_until(lambda: self.messages(stream).count(text) >= count,
                   what=f'{count} × "{text}" on {stream}', watch=self)

    def wait_for_line(self, predicate, stream: str, what: str) -> str:
        return wait_until(
            lambda: next((line for line in self.lines(stream) if predicate(line)), None),
            what=what, watch=self,
        )

    # -- signals and the end ----------------------------------------------------
    def has_sigint_handler(self) -> bool:
        try:
            with open(f"/proc/{self.pid}/status", encoding="ascii") as f:
                caught = next(line for line in f if line.startswith("SigCgt:")).split()[1]
        except (FileNotFoundError, StopIteration):
            return False
        return bool(int(caught, 16) & (1 << (signal.SIGINT - 1)))

    def wait_for_main_wait(self) -> None:
        """The launcher handles Ctrl-C only from its first main wait on, which is when
        it installs its SIGINT handler."""
        wait_until(self.has_sigint_handler, what="the launcher's SIGINT handler", watch=self)

    def interrupt(self) -> int:
        """Ctrl-C, repeated while the launcher is busy outside its main wait (where a
        SIGINT has no effect); returns the exit status."""
        for _ in range(10):
            self.send(signal.SIGINT)
            try:
                return self.process.wait(3)
            except subprocess.TimeoutExpired:
                continue
        raise AssertionError("the launcher did not stop on Ctrl-C\n" + self.transcript())

    def send(self, signum: int) -> None:
        os.kill(self.pid, signum)

    def running(self) -> bool:
        return self.process.poll() is None

    def wait(self, timeout: float = WAIT) -> int:
        return self.process.wait(timeout)

    def wait_for_output_end(self, timeout: float = WAIT) -> None:
        """Both streams closed: the launcher and everything it started have ended."""
        for reader in self._readers:
            reader.join(timeout)
            if reader.is_alive():
                raise AssertionError("the launcher's output streams stayed open")

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(5)


def _default_sigint():
    # Whatever started the tests may ignore SIGINT; the launcher must see it as a
    # terminal would deliver it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


STUB_SYSTEMCTL = """#!/bin/sh
# Stands in for the service manager: records who asked for what, and answers
# "not installed" to everything.
{{
  printf 'args=%s\\n' "$*"
  printf 'parent_exe=%s\\n' "$(readlink /proc/$PPID/exe)"
  printf 'parent_args=%s\\n' "$(tr '\\0' ' ' < /proc/$PPID/cmdline)"
}} >> '{record}'
exit 4
"""


class Node:
    """An edge node: a private HOME, the launcher installed under a name carrying the
    config-id, a stub systemctl first on PATH, and a folder where cores record
    themselves."""

    def __init__(self, config_id: str, root: str):
        self.config_id = config_id
        self.root = root
        self.home = os.path.join(root, "home")
        self.records = os.path.join(root, "cores")
        stubs = os.path.join(root, "stubs")
        for folder in (self.home, self.records, stubs, os.path.join(root, "bin")):
            os.makedirs(folder)
        self.executable = os.path.join(root, "bin", f"varnelo-launcher-{config_id}")
        shutil.copy2(LAUNCHER, self.executable)
        self.systemctl_record = os.path.join(root, "systemctl.log")
        systemctl = os.path.join(stubs, "systemctl")
        with open(systemctl, "w", encoding="utf-8") as f:
            f.write(STUB_SYSTEMCTL.format(record=self.systemctl_record))
        os.chmod(systemctl, 0o755)
        self.env = {
            "HOME": self.home,
            "PATH": f"{stubs}:/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8",
            "DEMO_CORE_RECORD_DIR": self.records,
            # The core must see the launcher's pid here, not an inherited value.
            "RUN_BY_LAUNCHER": "inherited",
        }
        self.runs = []

    @property
    def data_dir(self) -> str:
        return os.path.join(self.home, ".varnelo")

    @property
    def lock_path(self) -> str:
        return os.path.join(self.data_dir, "locks", f"{self.config_id}.lock")

    @property
    def core_path(self) -> str:
        return os.path.join(self.data_dir, f"varnelo-launcher-{self.config_id}-core")

    def lock_content(self):
        try:
            with open(self.lock_path, encoding="ascii") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def start(self, *args: str) -> Run:
        run = Run([self.executable, *args], self.env, self.root)
        self.runs.append(run)
        return run

    def kill_all(self) -> None:
        for run in self.runs:
            run.kill()

    # -- the cores it started -----------------------------------------------------
    def cores(self) -> list:
        found = []
        for name in os.listdir(self.records):
            if not name.endswith(".info"):
                continue
            base = os.path.join(self.records, name[: -len(".info")])
            with open(base + ".info", encoding="utf-8") as f:
                text = f.read()
            if not text.endswith("\n") or "cwd=" not in text:
                continue  # still being written
            info = dict(line.split("=", 1) for line in text.splitlines())
            with open(base + ".stdin", "rb") as f:
                received = f.read()
            recorded = os.stat(base + ".info").st_mtime_ns
            found.append(Core(int(name[: -len(".info")]), received, info, recorded))
        return sorted(found, key=lambda core: core.recorded_ns)

    def wait_for_cores(self, count: int) -> list:
        """Waits while the launcher started last runs."""
        return wait_until(lambda: (cores := self.cores()) and len(cores) >= count and cores,
                          what=f"{count} core start(s)", watch=self.runs[-1])

    def systemctl_calls(self) -> list:
        try:
            with open(self.systemctl_record, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        calls, current = [], {}
        for line in text.splitlines():
            key, _, value = line.partition("=")
            current[key] = value
            if key == "parent_args":
                calls.append(current)
                current = {}
        return calls


def executable_mode(path: str) -> int:
    return stat.S_IMODE(os.stat(path).st_mode)
