"""Download of a 200 MiB core over loopback HTTPS: the launcher's peak memory
and throughput beside curl on the same server (bench/software_updater)."""

import subprocess

from bench_support import program, section

SIZE_MIB = 200


def run(root: str) -> None:
    section(f"Core download of {SIZE_MIB} MiB")
    output = subprocess.run([program("bench_download_rss"), str(SIZE_MIB)],
                            stdout=subprocess.PIPE, text=True, timeout=240, cwd=root)
    print(output.stdout, end="", flush=True)
    if output.returncode != 0:
        raise RuntimeError("bench_download_rss failed")
