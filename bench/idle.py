"""A launcher idle between polls: the context switches of each of its threads
and its CPU time over 30 s, and its memory, once its first polls are over."""

import os
import shutil
import subprocess
import tempfile
import time

from bench_support import (
    Node, Vendor, process_gone, publish_node_setup, section, verdict, wait_until,
)

CONFIG_ID = "bench0idle000000"
SAMPLE_SECONDS = 30
# After the first polls, long enough for every reply to have been handled.
SETTLE_SECONDS = 3
TARGET_RSS_KIB = 4 * 1024


def thread_counters(pid: int) -> dict:
    """tid -> (name, voluntary + nonvoluntary context switches, utime + stime ticks)."""
    counters = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status", encoding="ascii") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{tid}/stat", encoding="ascii") as f:
                after_name = f.read().rpartition(")")[2].split()
        except FileNotFoundError:
            continue
        switches = int(fields["voluntary_ctxt_switches"]) + int(
            fields["nonvoluntary_ctxt_switches"])
        # utime and stime are fields 14 and 15 of the whole line.
        ticks = int(after_name[11]) + int(after_name[12])
        counters[int(tid)] = (fields["Name"].strip(), switches, ticks)
    return counters


def memory(pid: int) -> dict:
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return {key: int(fields[key].split()[0]) for key in ("VmRSS", "VmHWM", "RssAnon", "RssFile")}


def perf_context_switches(pid: int):
    """perf's count of the launcher's context switches over the sample, when perf
    can count them here; started now, read with finish()."""
    if shutil.which("perf") is None:
        return None
    return subprocess.Popen(
        ["perf", "stat", "-x,", "-e", "context-switches", "-p", str(pid),
         "--", "sleep", str(SAMPLE_SECONDS)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
    )


def perf_result(perf) -> str:
    if perf is None:
        return "perf not installed"
    _, err = perf.communicate(timeout=SAMPLE_SECONDS + 30)
    for line in err.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] == "context-switches":
            return fields[0]
    return "perf could not count: " + err.strip().replace("\n", " ")


def run(root: str) -> None:
    section(f"Idle launcher: {SAMPLE_SECONDS} s between polls, supervising the demo core")
    vendor = Vendor(CONFIG_ID)
    node = Node(CONFIG_ID, tempfile.mkdtemp(prefix="idle-", dir=root))
    try:
        publish_node_setup(vendor, '{"bench": "idle"}')
        run_ = node.start()
        core = node.wait_for_cores(1)[0]
        run_.wait_for_main_wait()
        # The first polls: the initial load and the updater's immediate fetch;
        # the download's size probe and the update check's probe of the core.
        vendor.wait_for_requests("GET", vendor.config_path, 2)
        vendor.wait_for_requests("GET", vendor.software_path, 2)
        vendor.wait_for_requests("HEAD", "/files/", 2)
        time.sleep(SETTLE_SECONDS)
        requests_before = len(vendor.sim.requests())

        perf = perf_context_switches(run_.pid)
        before = thread_counters(run_.pid)
        time.sleep(SAMPLE_SECONDS)
        after = thread_counters(run_.pid)
        held = memory(run_.pid)
        perf_count = perf_result(perf)
        requests_during = len(vendor.sim.requests()) - requests_before

        print(f"{'thread':>8} {'name':<16} {'switches':>9} {'cpu ticks':>9}")
        total_switches = total_ticks = 0
        for tid in sorted(set(before) | set(after)):
            if tid not in before or tid not in after:
                print(f"{tid:>8} {(before.get(tid) or after[tid])[0]:<16} "
                      f"{'appeared' if tid not in before else 'ended':>9}")
                continue
            switches = after[tid][1] - before[tid][1]
            ticks = after[tid][2] - before[tid][2]
            total_switches += switches
            total_ticks += ticks
            print(f"{tid:>8} {after[tid][0]:<16} {switches:>9} {ticks:>9}")
        tick = os.sysconf("SC_CLK_TCK")
        print(f"threads: {len(after)}; requests to the vendor during the sample: {requests_during}")
        print(f"context switches in {SAMPLE_SECONDS} s: {total_switches} (/proc), "
              f"{perf_count} (perf stat) -- target 0: {verdict(total_switches == 0)}")
        print(f"CPU time in {SAMPLE_SECONDS} s: {total_ticks * 1000 // tick} ms")
        print(f"memory: VmRSS {held['VmRSS']} KiB (anonymous {held['RssAnon']} KiB, "
              f"file {held['RssFile']} KiB), VmHWM {held['VmHWM']} KiB -- target "
              f"<= {TARGET_RSS_KIB} KiB RSS: {verdict(held['VmRSS'] <= TARGET_RSS_KIB)}")
        run_.interrupt()
        wait_until(lambda: process_gone(core.pid), what="the core to end")
    finally:
        node.kill_all()
        vendor.stop()
