"""Runs the benchmarks named on the command line, every one by default, and
prints their figures. bench/run starts it inside a network namespace of its own
with VARNELO_BUILD_DIR naming the build to measure."""

import os
import shutil
import sys
import tempfile
import time
import traceback

import changes
import download
import idle
import launch_and_change
import md5
import size
from bench_support import e2e_support

BENCHMARKS = {
    "size": size,
    "md5": md5,
    "idle": idle,
    "launch": launch_and_change,
    "changes": changes,
    "download": download,
}


def machine() -> str:
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        model = next((line.split(":", 1)[1].strip() for line in f
                      if line.startswith("model name")), "unknown processor")
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    return (f"{time.strftime('%Y-%m-%d %H:%M %Z')}; {os.cpu_count()} processors ({model}); "
            f"kernel {os.uname().release}; load average {load}")


def main(names: list) -> int:
    unknown = [name for name in names if name not in BENCHMARKS]
    if unknown:
        print(f"unknown benchmark(s) {', '.join(unknown)}; known: {', '.join(BENCHMARKS)}",
              file=sys.stderr)
        return 2
    e2e_support.enter_private_network()
    print(machine(), flush=True)
    root = tempfile.mkdtemp(prefix="varnelo-bench-")
    failed = []
    try:
        for name in names or BENCHMARKS:
            try:
                BENCHMARKS[name].run(root)
            except Exception:  # noqa: BLE001 -- one broken benchmark must not hide the others
                traceback.print_exc()
                print(f"FAILED: {name}", flush=True)
                failed.append(name)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
