"""The built launcher as a process against the vendor simulator, from the first start
of a fresh node to its end. CTest runs each test in a network namespace of its own."""

import os
import shutil
import signal
import tempfile
import time
import unittest

from e2e_support import (
    BANNER,
    FOREGROUND_ONLY,
    PROGRESS_PREFIX,
    Node,
    Vendor,
    enter_private_network,
    executable_mode,
    process_gone,
    wait_until,
)

CONFIG_ID = "e2e0node0000000a"
# Non-ASCII text checks that the core gets the envelope's bytes exactly.
DATA_1 = '{"site": "e2e-北京", "revision": 1}'
DATA_2 = '{"site": "e2e-北京", "revision": 2}'
CORE_STOPPING = "[demo core] stopping"
# Long enough for a fetch answered on loopback to have reached the supervisor.
SETTLE = 2.0
# The updater polls and the update check probes at once; answering them this late
# lets the first core record what it got before the launcher stops it (a core
# stopped right after its start may die before it has read anything).
LATE_ANSWER = 3.0


def setUpModule():
    enter_private_network()


class Scenario(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="varnelo-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.vendor = Vendor(CONFIG_ID)
        self.addCleanup(self.vendor.stop)
        self.node = self.new_node("node")

    def new_node(self, name: str) -> Node:
        node = Node(CONFIG_ID, os.path.join(self.root, name))
        self.addCleanup(node.kill_all)
        return node

    def publish(self, data: str = DATA_1, **options) -> bytes:
        """Publishes a configuration and core v1; returns the envelope the core must get."""
        self.vendor.publish_config(data, **options)
        self.core_image = self.vendor.publish_core("core-v1", "v1")
        self.vendor.publish_software("core-v1")
        return self.vendor.envelope(data, **options).strip()

    def change_at_first_poll(self) -> tuple:
        """The initial load gets DATA_1, the updater's first poll (late) DATA_2; returns
        both envelopes."""
        updated = self.publish(DATA_2)
        initial = self.vendor.answer_next_config_fetch(DATA_1)
        self.vendor.delay_next_fetches(self.vendor.config_path, LATE_ANSWER)
        return initial, updated

    def withdraw_at(self, case: str) -> int:
        """Withdraws the configuration before the initial load or, with the core
        running, before the updater's first poll; returns the cores expected."""
        self.publish()
        self.vendor.sim.withdraw_config(CONFIG_ID)
        if case == "at start":
            return 0
        self.vendor.answer_next_config_fetch(DATA_1)
        self.vendor.delay_next_fetches(self.vendor.config_path, LATE_ANSWER)
        return 1

    def start_running(self, *args):
        run = self.node.start(*args)
        core = self.node.wait_for_cores(1)[0]
        run.wait_for_main_wait()
        return run, core

    def assert_streams(self, run):
        """Info lines on standard output, warnings and errors on standard error, and
        the banner first."""
        self.assertRegex(run.lines("stdout")[0], BANNER)
        self.assertLessEqual({line.level for line in run.log("stdout")}, {"info"})
        self.assertLessEqual({line.level for line in run.log("stderr")}, {"warn", "errr"})

    def assert_core_stopped_by_launcher(self, run, core):
        wait_until(lambda: process_gone(core.pid), what="the core to end")
        self.assertIn(CORE_STOPPING, run.lines("stdout"), "the core did not get SIGTERM")


class Supervision(Scenario):
    def test_full_start_hands_the_envelope_to_the_core(self):
        # Whitespace around the body is not part of the envelope.
        envelope = self.publish(body_suffix="\r\n")
        run, core = self.start_running()

        self.assertEqual(envelope, core.stdin)
        self.assertEqual(str(run.pid), core.info["run_by_launcher"])
        self.assertEqual(str(run.pid), core.info["ppid"])
        self.assertEqual(str(core.pid), core.info["pgid"], "the core leads its own group")
        self.assertEqual(os.path.realpath(self.node.data_dir), core.info["cwd"])
        self.assertEqual(f"{run.pid}\n", self.node.lock_content())
        with open(self.node.core_path, "rb") as f:
            self.assertEqual(self.core_image, f.read())
        self.assertEqual(0o755, executable_mode(self.node.core_path))

        run.wait_for_line(lambda line: line.startswith("[demo core v1] started"), "stdout",
                          "the core's greeting")
        self.assertEqual(
            [
                "starting, loading configuration",
                "loading configuration",
                "core component missing, downloading",
                "starting core component",
            ],
            run.messages("stdout"),
        )
        self.assertEqual([], run.lines("stderr"))
        self.assert_streams(run)

    def test_ctrl_c_stops_the_core_and_removes_the_lock(self):
        self.publish()
        run, core = self.start_running()

        self.assertEqual(0, run.interrupt())
        run.wait_for_output_end()

        self.assert_core_stopped_by_launcher(run, core)
        self.assertIsNone(self.node.lock_content())
        self.assertEqual("shutdown requested, stopping", run.messages("stdout")[-1])
        self.assertEqual([], run.lines("stderr"))
        self.assert_streams(run)

    def test_kill_9_takes_the_core_with_it(self):
        self.publish()
        run, core = self.start_running()

        run.send(signal.SIGKILL)
        run.wait()
        wait_until(lambda: process_gone(core.pid), what="the core to die with the launcher")
        self.assertNotIn(CORE_STOPPING, run.lines("stdout"), "killed, not asked to stop")
        self.assertEqual(f"{run.pid}\n", self.node.lock_content(), "the lock file stays behind")

        # The next launcher locks the stale file again and runs the core it kept.
        second = self.node.start()
        self.node.wait_for_cores(2)
        self.assertEqual(f"{second.pid}\n", self.node.lock_content())
        self.assertEqual(1, len(self.vendor.requests("GET", "/files/")))

    def test_second_launcher_for_the_same_config_id_is_refused(self):
        self.publish()
        first, core = self.start_running()

        second = self.node.start()
        self.assertEqual(1, second.wait())
        second.wait_for_output_end()

        self.assertEqual([("stderr", "errr", "fatal error, exiting")],
                         [(line.stream, line.level, line.message) for line in second.log()])
        self.assertEqual(1, len(second.lines("stdout")), "nothing but the banner")
        self.assert_streams(second)
        self.assertTrue(first.running())
        self.assertFalse(process_gone(core.pid))
        self.assertEqual(f"{first.pid}\n", self.node.lock_content())
        self.assertEqual(1, len(self.node.cores()))

    def test_exited_core_is_restarted_after_5_seconds(self):
        self.publish()
        run, previous = self.start_running()

        # A crash and a clean exit alike; the delay starts again at 5 s after every
        # start, so the second restart is no slower than the first.
        for count, signum in ((2, signal.SIGKILL), (3, signal.SIGTERM)):
            with self.subTest(signal=signum.name):
                stopped = time.monotonic()
                os.kill(previous.pid, signum)
                current = self.node.wait_for_cores(count)[-1]
                delay = time.monotonic() - stopped
                self.assertGreaterEqual(delay, 4.9)
                self.assertLess(delay, 9.5, "the delay grew as if preparing the core failed")
                self.assertEqual(previous.stdin, current.stdin)
                self.assertTrue(process_gone(previous.pid))
                run.wait_for_message("core component stopped, restarting", "stderr", count - 1)
                previous = current

        self.assertEqual(["core component stopped, restarting"] * 2, run.messages("stderr"))
        self.assertEqual(3, run.messages("stdout").count("starting core component"))
        self.assertTrue(run.running())
        self.assert_streams(run)


class ConfigurationChanges(Scenario):
    def test_changed_configuration_at_first_poll_restarts_the_core(self):
        initial, updated = self.change_at_first_poll()
        run = self.node.start()

        first, second = self.node.wait_for_cores(2)
        self.assertEqual(initial, first.stdin)
        self.assertEqual(updated, second.stdin)
        self.assert_core_stopped_by_launcher(run, first)
        self.assertEqual(
            [
                "starting, loading configuration",
                "loading configuration",
                "core component missing, downloading",
                "starting core component",
                "configuration updated, restarting",
                "starting core component",
            ],
            run.messages("stdout"),
        )
        self.assertEqual([], run.lines("stderr"))
        self.assertEqual(2, len(self.vendor.requests("GET", self.vendor.config_path)))
        self.assert_streams(run)

    def test_new_signature_over_the_same_data_keeps_the_core(self):
        self.publish(resign_each_request=True)
        run, core = self.start_running()
        self.vendor.wait_for_requests("GET", self.vendor.config_path, 2)
        time.sleep(SETTLE)

        self.assertEqual(1, len(self.node.cores()))
        self.assertFalse(process_gone(core.pid))
        self.assertNotIn("configuration updated, restarting", run.messages("stdout"))
        self.assertNotIn("configuration unchanged, no restart needed", run.messages("stdout"))
        self.assertEqual([], run.lines("stderr"))

    def test_withdrawn_configuration_ends_the_run_with_status_1(self):
        cases = {
            "at start": ([], ["configuration not found, exiting", "fatal error, exiting"]),
            "while running": (["starting core component"], ["fatal error, exiting"]),
        }
        for case, (more_info, errors) in cases.items():
            with self.subTest(case):
                node = self.new_node(case.replace(" ", "-"))
                self.vendor.sim.clear_logs()
                cores = self.withdraw_at(case)
                run = node.start()

                self.assertEqual(1, run.wait())
                run.wait_for_output_end()

                self.assertEqual(cores, len(node.cores()))
                for core in node.cores():
                    self.assert_core_stopped_by_launcher(run, core)
                self.assertEqual(
                    ["starting, loading configuration", "loading configuration",
                     *(["core component missing, downloading"] if cores else []), *more_info],
                    run.messages("stdout"),
                )
                self.assertEqual(errors, run.messages("stderr"))
                self.assertIsNone(node.lock_content())
                self.assertEqual([], node.systemctl_calls(), "a foreground run uninstalls nothing")
                if not cores:
                    self.assertEqual([], self.vendor.requests("GET", "/software/"))
                self.assert_streams(run)


class CoreUpdate(Scenario):
    def test_newer_core_replaces_the_running_one(self):
        self.publish()
        newer = self.vendor.publish_core("core-v2", "v2")
        # Core preparation finds v1; the update check that follows the first start
        # finds v2.
        self.vendor.answer_next_software_request("core-v1")
        self.vendor.delay_next_fetches(self.vendor.software_path, LATE_ANSWER)
        self.vendor.publish_software("core-v2")
        run = self.node.start()

        first, second = self.node.wait_for_cores(2)
        run.wait_for_line(lambda line: line.startswith("[demo core v2] started"), "stdout",
                          "the newer core's greeting")
        self.assertEqual(first.stdin, second.stdin)
        self.assert_core_stopped_by_launcher(run, first)
        with open(self.node.core_path, "rb") as f:
            self.assertEqual(newer, f.read())
        self.assertFalse(os.path.exists(self.node.core_path + ".stage"))
        self.assertEqual(
            [
                "starting, loading configuration",
                "loading configuration",
                "core component missing, downloading",
                "starting core component",
                "core component missing, downloading",
                "update detected, restarting",
                "starting core component",
            ],
            run.messages("stdout"),
        )
        self.assertEqual([], run.lines("stderr"))
        self.assert_streams(run)


class ServiceMode(Scenario):
    def assert_no_foreground_lines(self, run):
        written = run.messages("stdout", with_progress=True) + run.messages("stderr")
        self.assertEqual([], [text for text in written if text in FOREGROUND_ONLY])
        self.assertEqual([], [text for text in written if text.startswith(PROGRESS_PREFIX)])

    def test_service_run_restarts_the_core_without_foreground_lines(self):
        self.change_at_first_poll()
        run = self.node.start("--run-as-service")

        # A change at the first poll, then a core that exits.
        second = self.node.wait_for_cores(2)[1]
        run.wait_for_main_wait()
        os.kill(second.pid, signal.SIGTERM)
        self.node.wait_for_cores(3)
        self.assertEqual(0, run.interrupt())
        run.wait_for_output_end()

        self.assertEqual(
            [
                "starting service, loading configuration",
                "loading configuration",
                "shutdown requested, stopping",
            ],
            run.messages("stdout"),
        )
        self.assertEqual([], run.messages("stderr"))
        self.assert_no_foreground_lines(run)
        self.assertEqual([], self.node.systemctl_calls())
        self.assertIsNone(self.node.lock_content())
        self.assert_streams(run)

    def test_withdrawn_configuration_starts_the_uninstall(self):
        uninstall_info = ["uninstalling service, applying changes"]
        uninstall_errors = ["service uninstall failed, exiting", "fatal error, exiting"]
        cases = {
            "at start": ["configuration not found, exiting", "fatal error, exiting"],
            "while running": ["fatal error, exiting"],
        }
        for case, errors in cases.items():
            with self.subTest(case):
                node = self.new_node(case.replace(" ", "-"))
                cores = self.withdraw_at(case)
                run = node.start("--run-as-service")

                self.assertEqual(1, run.wait())
                # The uninstall run writes to the same streams and ends on its own.
                run.wait_for_output_end()

                self.assertEqual(cores, len(node.cores()))
                for core in node.cores():
                    self.assert_core_stopped_by_launcher(run, core)
                calls = node.systemctl_calls()
                self.assertEqual(f"status varnelo-{CONFIG_ID}", calls[0]["args"])
                self.assertEqual(node.executable, calls[0]["parent_exe"])
                self.assertEqual(["--uninstall-service"], calls[0]["parent_args"].split()[1:])
                self.assertEqual(
                    sorted(["starting service, loading configuration", "loading configuration",
                            *uninstall_info]),
                    sorted(run.messages("stdout")),
                )
                self.assertEqual(sorted(errors + uninstall_errors),
                                 sorted(run.messages("stderr")))
                self.assertIsNone(node.lock_content())
                self.assert_no_foreground_lines(run)
                self.assert_streams(run)


if __name__ == "__main__":
    unittest.main()
