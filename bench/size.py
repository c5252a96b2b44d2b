"""Size of the static launcher executable, stripped."""

import os
import subprocess

from bench_support import program, section, verdict

TARGET_BYTES = 6 * 1024 * 1024


def run(root: str) -> None:
    section("Static executable, stripped")
    launcher = program("varnelo-launcher")
    stripped = os.path.join(root, "varnelo-launcher.stripped")
    subprocess.run(["strip", "-o", stripped, launcher], check=True)
    kind = subprocess.run(["file", "-b", launcher], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()
    size = os.path.getsize(stripped)
    print(f"{launcher}: {kind}")
    print(f"as built {os.path.getsize(launcher)} bytes; stripped {size} bytes "
          f"({size / 1048576:.2f} MiB) -- target <= 6 MiB: {verdict(size <= TARGET_BYTES)}")
    if "statically linked" not in kind:
        print("  (not a static build: configure with -DCMAKE_BUILD_TYPE=Release)")
    os.remove(stripped)
