"""Memory of the supervisor over a thousand configuration changes
(bench_config_changes: the supervisor in-process, polling every 20 ms)."""

import subprocess

from bench_support import program, section, verdict

CHANGES = 1000
# Flat: resident memory from the 100th change on grows by at most a few dozen
# pages, and the heap in use over the second half by at most what it swings
# between samples anyway (a leak of 128 bytes a change would add 62 KiB).
FLAT_RSS_KIB = 128
FLAT_HEAP_KIB = 64


def run(root: str) -> None:
    section(f"Memory over {CHANGES} configuration changes")
    output = subprocess.run(
        [program("bench_config_changes"), program("demo-core"), str(CHANGES)],
        stdout=subprocess.PIPE, text=True, timeout=180, cwd=root,
    )
    print(output.stdout, end="", flush=True)
    if output.returncode != 0:
        raise RuntimeError("bench_config_changes failed")
    samples = {int(fields[0]): (int(fields[1]), int(fields[3])) for fields in
               (line.split() for line in output.stdout.splitlines()[1:])}
    half = CHANGES // 2
    rss_growth = samples[CHANGES][0] - samples[100][0]
    heap_growth = samples[CHANGES][1] - samples[half][1]
    flat = rss_growth <= FLAT_RSS_KIB and heap_growth <= FLAT_HEAP_KIB
    print(f"VmRSS at 100 changes {samples[100][0]} KiB, at {CHANGES} {samples[CHANGES][0]} KiB "
          f"({rss_growth:+d} KiB); heap in use from {half} to {CHANGES} changes "
          f"{heap_growth:+d} KiB -- target flat (<= {FLAT_RSS_KIB} KiB and "
          f"<= {FLAT_HEAP_KIB} KiB): {verdict(flat)}")
