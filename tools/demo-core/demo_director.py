"""Directs the demo: plays the vendor with the simulator, runs the launcher in the
foreground with a fresh data directory, and narrates while the node lives through
its stages. scripts/demo runs it inside a network namespace of its own.

The vendor's moves are scripted up front, so the launcher's own timers drive the
story: the updater's first poll (at once after the initial load) is answered a
few seconds late with configuration revision 2, and the update check (at once
after the first core start) is answered a few seconds late with core v2.
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "vendor-sim"))

import signing  # noqa: E402
import simctl  # noqa: E402

CONFIG_ID = "0123456789abcdef"
CORE_SIZE = 30 << 20
# Loopback is slowed to this inside the demo's namespace, so a 30 MiB core takes a
# few seconds and the download shows its progress lines.
LOOPBACK_RATE = "80mbit"
# Late answers, each well inside the launcher's 10 s limit for service requests.
FIRST_POLL_DELAY = 6
UPDATE_CHECK_DELAY = 7
HOLD_AT_END = 15
DEADLINE = 90
STOP_WAIT = 15
GREETING = re.compile(r"^\[demo core (\S+)\] started")


def configuration(revision: int) -> str:
    return json.dumps({"site": "branch-office-7", "revision": revision,
                       "wan": ["eth0", "lte0"], "hub": "hub-1.varnelo.test"})


def core_image(demo_core: str, version: str) -> bytes:
    with open(demo_core, "rb") as f:
        image = f.read() + f"\nVARNELO-DEMO-CORE-VERSION={version}\n".encode("ascii")
    return image + b"\0" * max(0, CORE_SIZE - len(image))


class Narrator:
    """Writes the demo's own lines between the launcher's, never inside one."""

    def __init__(self):
        self.lock = threading.Lock()
        self.colour = sys.stdout.isatty()

    def say(self, text: str) -> None:
        line = f"\n>>> {text}\n"
        if self.colour:
            line = f"\033[1;36m{line}\033[0m"
        self.write(sys.stdout, line + "\n")

    def write(self, stream, text: str) -> None:
        with self.lock:
            stream.write(text)
            stream.flush()


def private_loopback(narrator: Narrator) -> bool:
    with open("/proc/self/net/dev", encoding="ascii") as f:
        interfaces = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    if interfaces != ["lo"]:
        sys.exit("demo_director: run me in a network namespace of my own (scripts/demo does)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    slowed = subprocess.run(
        ["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", LOOPBACK_RATE,
         "burst", "256kb", "latency", "200ms"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    ).returncode == 0
    if not slowed:
        narrator.say("(this kernel cannot slow loopback down: the downloads will be quick)")
    return slowed


def stage_vendor(sim, slowed: bool) -> None:
    """Publishes what the vendor serves and scripts when it changes."""
    sim.set_keys({kid: base64.b64encode(os.urandom(32)).decode() for kid in ("k1", "k2")})
    ring = signing.KeyRing(sim.state_dir)
    first = signing.envelope_body({"data": configuration(1), "kid": "k1"}, ring)
    sim.publish_config(CONFIG_ID, configuration(2))
    sim.publish_software(CONFIG_ID, "https://dl.varnelo.test:18443/files/core-v2")
    config, software = f"/config/{CONFIG_ID}", f"/software/{CONFIG_ID}"
    rules = [
        # The initial load gets revision 1; the updater's first poll gets the
        # published revision 2, a little late.
        {"method": "GET", "path_prefix": config, "body": first.decode("utf-8")},
        {"method": "GET", "path_prefix": config, "delay_seconds": FIRST_POLL_DELAY},
        # Core preparation is sent to v1; the first update check finds the
        # published v2, a little late.
        {"method": "GET", "path_prefix": software, "status": 302,
         "headers": {"location": "https://dl.varnelo.test:18443/files/core-v1"}},
        {"method": "GET", "path_prefix": software, "delay_seconds": UPDATE_CHECK_DELAY},
    ]
    if not slowed:
        # Without a slow link, a pause before the body still shows one progress line.
        rules.append({"method": "GET", "path_prefix": "/files/", "stall_seconds": 1.5,
                      "times": 2})
    sim.set_script(rules)


class Launcher:
    """The launcher in its own process group, so that a Ctrl-C in the terminal
    reaches only the director, which passes it on once."""

    def __init__(self, executable: str, home: str, narrator: Narrator, on_greeting):
        env = {"HOME": home, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        for name in ("TERM", "LANG", "LC_ALL", "LC_MESSAGES", "VARNELO_UI_LANG", "TZ"):
            if name in os.environ:
                env[name] = os.environ[name]
        self.process = subprocess.Popen(
            [executable], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env, cwd=home, start_new_session=True,
        )
        self.relays = [
            threading.Thread(target=self._relay, args=(self.process.stdout, sys.stdout,
                                                       narrator, on_greeting), daemon=True),
            threading.Thread(target=self._relay, args=(self.process.stderr, sys.stderr,
                                                       narrator, None), daemon=True),
        ]
        for relay in self.relays:
            relay.start()

    @staticmethod
    def _relay(pipe, stream, narrator, on_greeting):
        for raw in pipe:
            line = raw.decode("utf-8", "replace")
            narrator.write(stream, line)
            match = GREETING.match(line)
            if match and on_greeting:
                on_greeting(match.group(1))
        pipe.close()

    def finish(self) -> int:
        """Ctrl-C, repeated while the launcher is busy restarting the core (it reacts
        to Ctrl-C only while it waits), and at last SIGKILL."""
        for _ in range(STOP_WAIT // 3):
            if self.process.poll() is not None:
                break
            os.kill(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(3)
            except subprocess.TimeoutExpired:
                continue
        if self.process.poll() is None:
            self.process.kill()
        status = self.process.wait()
        for relay in self.relays:
            relay.join(STOP_WAIT)
        return status


class Story:
    """Which greeting of the core ends which stage, and what the narrator says then."""

    STAGES = [
        ("v1", "The core runs with configuration revision 1. The vendor has meanwhile "
               "published revision 2; the updater's first poll brings it in, and the "
               "launcher restarts the core with it."),
        ("v1", "The core runs with revision 2. Now the vendor publishes core v2: the "
               "update check downloads it into the stage file, verifies its MD5, and the "
               "launcher swaps it in."),
        ("v2", "Core v2 runs with revision 2: every stage is done. The demo presses "
               f"Ctrl-C in {HOLD_AT_END} seconds (or press it yourself)."),
    ]

    def __init__(self, narrator: Narrator):
        self.narrator = narrator
        self.seen = 0
        self.done = threading.Event()
        self.stop_requested = threading.Event()

    def on_greeting(self, version: str) -> None:
        if self.seen < len(self.STAGES) and self.STAGES[self.seen][0] == version:
            self.narrator.say(self.STAGES[self.seen][1])
            self.seen += 1
            if self.seen == len(self.STAGES):
                self.done.set()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build directory")
    build = os.path.abspath(parser.parse_args().build)

    narrator = Narrator()
    story = Story(narrator)
    slowed = private_loopback(narrator)
    work = tempfile.mkdtemp(prefix="varnelo-demo-")
    launcher = None
    sim = None

    def stop_request(signum, frame):
        story.stop_requested.set()

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop_request)
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        executable = os.path.join(work, "bin", f"varnelo-launcher-{CONFIG_ID}")
        os.makedirs(os.path.dirname(executable))
        shutil.copy2(os.path.join(build, "bin", "varnelo-launcher"), executable)

        narrator.say("Starting the vendor simulator: configuration service, signing keys in "
                     "DNS, software service and download host, on loopback in a private "
                     "network namespace.")
        sim = simctl.start(build, state_dir=os.path.join(work, "vendor"),
                           https_listen="127.0.0.1:18443", dns_listen="127.0.0.77:53",
                           fallback_dns_listen="127.0.0.78:53")
        demo_core = os.path.join(build, "bin", "demo-core")
        sim.publish_core("core-v1", core_image(demo_core, "v1"))
        sim.publish_core("core-v2", core_image(demo_core, "v2"))
        stage_vendor(sim, slowed)

        narrator.say(f"The vendor publishes configuration revision 1 for config-id {CONFIG_ID} "
                     f"and core v1 ({CORE_SIZE >> 20} MiB). Starting {os.path.basename(executable)} "
                     f"in the foreground with an empty data directory: it loads and verifies "
                     f"the configuration, downloads the core and starts it.")
        launcher = Launcher(executable, home, narrator, story.on_greeting)
        started = time.monotonic()
        while not story.stop_requested.is_set() and launcher.process.poll() is None:
            if story.done.wait(0.2):
                story.stop_requested.wait(HOLD_AT_END)
                break
            if time.monotonic() - started > DEADLINE:
                narrator.say("This takes too long; stopping.")
                break
        if launcher.process.poll() is None:
            narrator.say("Ctrl-C: the launcher stops the core (SIGTERM), removes its lock "
                         "and exits.")
        status = launcher.finish()
        lock = os.path.join(home, ".varnelo", "locks", f"{CONFIG_ID}.lock")
        lock_left = os.path.exists(lock)
        narrator.say(f"The launcher exited with status {status}; its lock file "
                     f"{'is still there' if lock_left else 'is gone'}.")
        if status != 0 or lock_left:
            return 1
        if not story.done.is_set():
            narrator.say(f"Stopped after {story.seen} of {len(Story.STAGES)} stages.")
            return 0 if story.stop_requested.is_set() else 1
        narrator.say("That was the life of an edge node. Nothing is left running.")
        return 0
    finally:
        if launcher:
            launcher.finish()
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
