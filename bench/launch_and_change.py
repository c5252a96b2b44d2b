"""Two latencies of the launcher, each beside the floor it is held against:

- launch -> the core holds its envelope (core file present, local vendor),
  beside one curl process fetching the same configuration;
- configuration change -> the new core holds its envelope, beside a bare
  fork+exec respawn of the same core with the same envelope.

A core holds its envelope when its greeting, written after it has read all of
its standard input, reaches the reader. Each launcher round yields one figure
of each kind: its initial load gets one configuration and the updater's first
poll, answered a little late, gets another.
"""

import statistics
import subprocess
import tempfile
import time

from bench_support import (
    BANNER, CA, Node, TimedRun, Vendor, ms, program, publish_node_setup, section, summary, verdict,
)

CONFIG_ID = "bench0launch0000"
ROUNDS = 15
DATA_1 = '{"bench": "launch", "revision": 1}'
DATA_2 = '{"bench": "launch", "revision": 2}'
PHASES = (
    "start -> banner",
    "banner -> \"starting core component\"",
    "that line -> the core's greeting",
)
# The first core has long started when the first poll gets its answer.
FIRST_POLL_DELAY = 1.0


def launcher_round(vendor: Vendor, node: Node) -> tuple:
    """(launch ms, change ms, the launch's phases in ms) of one launcher run."""
    if vendor.sim.script():
        raise RuntimeError(f"scripted answers left from the last round: {vendor.sim.script()}")
    vendor.answer_next_config_fetch(DATA_1)
    vendor.delay_next_fetches(vendor.config_path, FIRST_POLL_DELAY)
    run = TimedRun(node)
    try:
        launched = run.wait_for_core(1)
        banner = run.wait_for_line(lambda line: BANNER.match(line) is not None)
        starting = run.wait_for_message("starting core component")
        changed = run.wait_for_message("configuration updated, restarting")
        restarted = run.wait_for_core(2)
    finally:
        run.stop()
    phases = (ms(banner - run.started_ns), ms(starting - banner), ms(launched - starting))
    return ms(launched - run.started_ns), ms(restarted - changed), phases


def curl_round(url: str) -> float:
    started = time.perf_counter_ns()
    subprocess.run(
        ["curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", CA,
         "--resolve", "api.varnelo.test:18443:127.0.0.1", url],
        check=True,
    )
    return ms(time.perf_counter_ns() - started)


def bare_respawns(node: Node, envelope: bytes) -> list:
    with tempfile.NamedTemporaryFile(dir=node.root, delete=False) as f:
        f.write(envelope)
    result = subprocess.run(
        [program("bench_bare_respawn"), node.core_path, f.name, str(ROUNDS)],
        env=node.env, cwd=node.data_dir, stdout=subprocess.PIPE, text=True, check=True,
        timeout=120,
    )
    return [float(line) for line in result.stdout.split()]


def run(root: str) -> None:
    section("Launch and configuration change (core present, local vendor)")
    vendor = Vendor(CONFIG_ID)
    node = Node(CONFIG_ID, tempfile.mkdtemp(prefix="launch-", dir=root))
    try:
        envelope = publish_node_setup(vendor, DATA_2)
        # The first run downloads the core; the rounds find it present.
        launcher_round(vendor, node)
        first = vendor.requests("GET", vendor.config_path)[0]
        url = f"https://{first['host']}{first['path']}?{first['raw_query']}"
        curl_round(url)

        launches, changes, curls, phases = [], [], [], []
        for _ in range(ROUNDS):
            launch, change, phase = launcher_round(vendor, node)
            launches.append(launch)
            changes.append(change)
            phases.append(phase)
            curls.append(curl_round(url))
        respawns = bare_respawns(node, envelope)

        print(f"launch -> core holds its envelope: {summary(launches)}")
        for name, values in zip(PHASES, zip(*phases)):
            print(f"  {name:<34} median {statistics.median(values):8.2f} ms")
        print(f"one curl fetching the configuration: {summary(curls)}")
        launch_ok = statistics.median(launches) <= statistics.median(curls)
        print(f"  target: no slower than curl (medians): {verdict(launch_ok)}")
        print(f"change -> new core holds its envelope: {summary(changes)}")
        print(f"bare fork+exec respawn:               {summary(respawns)}")
        change_ok = statistics.median(changes) <= 2 * statistics.median(respawns)
        print(f"  target: <= 2 x the bare respawn (medians): {verdict(change_ok)}")
    finally:
        node.kill_all()
        vendor.stop()
