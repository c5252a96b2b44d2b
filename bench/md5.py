"""MD5 of a 200 MiB core: the launcher's file_md5 (run as the launcher runs it,
on its blocking pool) beside md5sum on the same file, both as whole processes
and both reading from the page cache."""

import os
import subprocess
import time

from bench_support import program, section, summary, verdict

SIZE_MIB = 200
ROUNDS = 5


def write_file(path: str) -> None:
    with open(path, "wb") as f:
        for _ in range(SIZE_MIB):
            f.write(os.urandom(1 << 20))


def timed(argv: list) -> tuple:
    """(seconds, the digest it printed)."""
    started = time.perf_counter()
    output = subprocess.run(argv, stdout=subprocess.PIPE, text=True, check=True,
                            timeout=60).stdout
    return time.perf_counter() - started, output.split()[0]


def run(root: str) -> None:
    section(f"MD5 of a {SIZE_MIB} MiB file, best of {ROUNDS}")
    path = os.path.join(root, "core-200MiB")
    write_file(path)
    try:
        timed(["md5sum", path])
        ours, theirs = [], []
        for _ in range(ROUNDS):
            seconds, expected = timed(["md5sum", path])
            theirs.append(seconds)
            seconds, digest = timed([program("bench_file_md5"), path])
            ours.append(seconds)
            if digest != expected:
                raise RuntimeError(f"file_md5 gave {digest}, md5sum {expected}")
        ratio = min(theirs) / min(ours)
        print(f"file_md5: {summary(ours, 's')}, best {SIZE_MIB / min(ours):.0f} MiB/s")
        print(f"md5sum:   {summary(theirs, 's')}, best {SIZE_MIB / min(theirs):.0f} MiB/s")
        print(f"file_md5 throughput / md5sum's: {ratio:.3f} -- target >= 0.95: "
              f"{verdict(ratio >= 0.95)}")
    finally:
        os.remove(path)
