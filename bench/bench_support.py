"""What the benchmarks share: the build they measure, the end-to-end suite's
edge node and local vendor, a launcher whose output lines carry their arrival
times, and small figures helpers.

Every benchmark runs inside a network namespace of its own (bench/run starts
the driver under `unshare --net --mount`), so the simulator can listen on the
addresses a default build has compiled in.
"""

import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.environ["VARNELO_BUILD_DIR"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import e2e_support  # noqa: E402
from e2e_support import BANNER, Node, Vendor, process_gone, wait_until  # noqa: E402,F401

BIN = os.path.join(BUILD_DIR, "bin")
CA = os.path.join(BUILD_DIR, "vendor-sim", "ca.pem")
# What a demo core writes once it has read its whole standard input.
CORE_GREETING = re.compile(r"^\[demo core \S+\] started ")
# Anything on loopback ends well within this on a loaded machine.
WAIT = 30.0


def program(name: str) -> str:
    return os.path.join(BIN, name)


def publish_node_setup(vendor: Vendor, data: str) -> bytes:
    """The configuration, a demo core and the software answer pointing at it;
    returns the envelope a core receives."""
    vendor.publish_config(data)
    vendor.publish_core("core-v1", "v1")
    vendor.publish_software("core-v1")
    return vendor.envelope(data).strip()


class TimedRun:
    """One launcher process; every line on its standard output (where its cores
    write too) is kept with the monotonic time it arrived."""

    def __init__(self, node: Node):
        self.started_ns = time.perf_counter_ns()
        self.process = subprocess.Popen(
            [node.executable], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, env=node.env, cwd=node.root,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
        )
        self.pid = self.process.pid
        self._lines = []
        self._arrived = threading.Condition()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()

    def _collect(self) -> None:
        for raw in self.process.stdout:
            now = time.perf_counter_ns()
            with self._arrived:
                self._lines.append((now, raw.decode("utf-8", "replace").rstrip("\n")))
                self._arrived.notify_all()
        self.process.stdout.close()

    def wait_for_line(self, predicate, count: int = 1, timeout: float = WAIT) -> int:
        """The arrival time of the count-th line that satisfies predicate."""
        deadline = time.monotonic() + timeout
        with self._arrived:
            while True:
                found = [at for at, line in self._lines if predicate(line)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    text = "\n".join(line for _, line in self._lines)
                    raise RuntimeError(f"the launcher's output lacks an expected line:\n{text}")
                self._arrived.wait(min(left, 0.5))

    def wait_for_message(self, text: str, count: int = 1) -> int:
        return self.wait_for_line(lambda line: line.endswith("] " + text), count)

    def wait_for_core(self, count: int = 1) -> int:
        return self.wait_for_line(lambda line: CORE_GREETING.match(line) is not None, count)

    def stop(self) -> int:
        """Ctrl-C until it ends (a SIGINT before its first main wait does nothing)."""
        for _ in range(10):
            if self.process.poll() is None:
                os.kill(self.pid, signal.SIGINT)
            try:
                status = self.process.wait(3)
                self._reader.join(WAIT)
                return status
            except subprocess.TimeoutExpired:
                continue
        self.process.kill()
        self.process.wait()
        raise RuntimeError("the launcher did not stop on Ctrl-C")


def ms(nanoseconds: int) -> float:
    return nanoseconds / 1e6


def summary(values: list, unit: str = "ms") -> str:
    return (f"median {statistics.median(values):8.2f} {unit}, min {min(values):8.2f} {unit}, "
            f"max {max(values):8.2f} {unit} over {len(values)}")


def verdict(ok: bool) -> str:
    return "meets the target" if ok else "MISSES the target"


def section(title: str) -> None:
    print(f"\n== {title}", flush=True)
