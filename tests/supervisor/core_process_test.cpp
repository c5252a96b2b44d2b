/*
 * Exercises starting and stopping a core process, and the handle's pid and wait_exit, using copies
 * of a test core whose file name selects its behaviour. Each test runs its coroutine through
 * run_task. The fixture sets two environment variables first and, on teardown, requires that this
 * process has no children left. The cases check what the core receives, the SIGTERM-then-SIGKILL
 * stop, reaping of a core that exits while nobody waits, racing and cancelling waits, start
 * failures, leak-free repetition, and that a core dies with a killed launcher stub.
 */
#include "supervisor/core_process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/catalogue.hpp"
#include "runtime/async_test_support.hpp"
#include "supervisor/process_test_support.hpp"

namespace varnelo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::install_test_core;
using testing::own_children;
using testing::parse_report;
using testing::run_task;
using testing::TempDir;
using testing::wait_for_file;

// The first member is always 'data' and only the envelope varies. The echo core copies what it
// read on stdin into '<core>.stdin'.
VerifiedConfig config_with_envelope(std::string envelope) {
    return VerifiedConfig{"data", std::move(envelope)};
}

// Builds the expected message for a failed start: the catalogue text, one space, then the core
// path.
std::string start_failure(const std::filesystem::path& core) {
    return fmt::format("{} {}", text(Msg::start_core_failed), core.string());
}

// The error of a start that must fail.
asio::awaitable<std::optional<Error>> start_error(std::filesystem::path core_path,
                                                  VerifiedConfig config) {
    // A start that succeeds is stopped before returning nullopt, so the fixture's no-children
    // check still holds.
    auto started = co_await start_core_process(core_path, config);
    if (started) {
        co_await stop_core_process(*started);
        co_return std::nullopt;
    }
    co_return started.error();
}

// Polls, from the task, until `done` holds; false after `limit`.
template <class Done>
asio::awaitable<bool> eventually(Done done, std::chrono::seconds limit = 60s) {
    auto executor = co_await asio::this_coro::executor;
    // Pausing on an asio timer instead of the thread leaves the executor free to run whatever
    // makes `done` true, such as the work that clears a core's pid.
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline;) {
        if (done()) {
            co_return true;
        }
        asio::steady_timer pause(executor, 10ms);
        co_await pause.async_wait(asio::use_awaitable);
    }
    // A final check after the deadline, so a condition that became true during the last pause
    // still counts.
    co_return done();
}

class CoreProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before any worker thread exists: the core must see the first
        // replaced and the second passed on.
        ::setenv("RUN_BY_LAUNCHER", "inherited", 1);
        ::setenv("VARNELO_TEST_MARK", "passed on", 1);
    }
    // Runs after every test body. Each test must therefore stop or let the handle reap every core
    // it started, dropped ones included.
    void TearDown() override { EXPECT_EQ(own_children(), std::vector<pid_t>{}); }

    TempDir dir;
    std::filesystem::path data_dir = dir.path() / "data";
};

// Filled inside the task and returned by value, so the assertions on it run after the core has
// been stopped and waited for.
struct Delivered {
    int status = 0;
    pid_t pid = 0;
    std::string input;
    std::map<std::string, std::string> report;
};

TEST_F(CoreProcessTest, CoreGetsTheEnvelopeItsEnvironmentDirectoryAndGroup) {
    std::string large;
    // Builds an envelope of at least 700 KiB. That is far more than a pipe buffer holds, so the
    // envelope can only be delivered while the core keeps reading.
    for (std::size_t i = 0; large.size() < 700 * 1024; ++i) {
        large += fmt::format("{{\"line\":{}}}\n", i);
    }
    for (const std::string& envelope : {std::string("{\"signed\":true}"), large}) {
        // The core is reinstalled in every round. The round's report is removed at its end, so
        // wait_for_file sees the new core's report rather than the previous one.
        auto core_path = install_test_core(data_dir, "echo-core");
        auto delivered =
            run_task<Delivered>([&](asio::any_io_executor) -> asio::awaitable<Delivered> {
                auto core = co_await start_core_process(core_path, config_with_envelope(envelope));
                EXPECT_TRUE(core) << core.error().chain();
                Delivered seen;
                seen.pid = *core->pid();
                auto report = wait_for_file(core_path.string() + ".report");
                EXPECT_TRUE(report);
                seen.report = parse_report(report.value_or(""));
                seen.input = testing::read_file(core_path.string() + ".stdin").value_or("");
                co_await stop_core_process(*core);
                EXPECT_FALSE(core->pid());
                seen.status = (co_await core->wait_exit()).value();
                co_return seen;
            });
        // Sizes are compared first so that a mismatch shows numbers. The plain byte comparison
        // keeps the large envelope out of the log.
        EXPECT_EQ(delivered.input.size(), envelope.size());
        EXPECT_TRUE(delivered.input == envelope) << "the bytes differ";
        // RUN_BY_LAUNCHER was set to 'inherited' in SetUp, yet the core must see this process's
        // pid. The other variable must arrive unchanged.
        EXPECT_EQ(delivered.report["run_by_launcher"], std::to_string(::getpid()));
        EXPECT_EQ(delivered.report["mark"], "passed on");
        EXPECT_EQ(delivered.report["cwd"], data_dir.string());
        // A pgid equal to the core's own pid means the core leads its own process group.
        EXPECT_EQ(delivered.report["pgid"], std::to_string(delivered.pid));
        EXPECT_EQ(delivered.report["sigpipe"], "default");
        EXPECT_EQ(delivered.report["blocked"], "0");
        EXPECT_EQ(delivered.report["descriptors"], "3");
        // It ended on our SIGTERM, so it never needed the SIGKILL.
        EXPECT_TRUE(WIFSIGNALED(delivered.status));
        EXPECT_EQ(WTERMSIG(delivered.status), SIGTERM);
        std::filesystem::remove(core_path.string() + ".report");
    }
}

TEST_F(CoreProcessTest, CoreIgnoringSigtermIsKilledAfterTheGracePeriod) {
    auto core_path = install_test_core(data_dir, "ignore-term-core");
    auto [status, waited] = run_task<std::pair<int, std::chrono::steady_clock::duration>>(
        [&](asio::any_io_executor)
            -> asio::awaitable<std::pair<int, std::chrono::steady_clock::duration>> {
            auto core = co_await start_core_process(core_path, config_with_envelope("{}"));
            // Waiting for the report makes sure the core is running before the stop is timed.
            EXPECT_TRUE(wait_for_file(core_path.string() + ".report"));
            auto before = std::chrono::steady_clock::now();
            co_await stop_core_process(*core);
            auto waited = std::chrono::steady_clock::now() - before;
            co_return std::pair{(co_await core->wait_exit()).value(), waited};
        });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Allowing 100 ms less than STOP_GRACE_PERIOD absorbs timer granularity. It still proves that
    // SIGKILL was not sent well before the grace period ended.
    EXPECT_GE(waited, STOP_GRACE_PERIOD - 100ms);
}

TEST_F(CoreProcessTest, ExitWhileNobodyWaitsIsReapedAndReportedLater) {
    auto core_path = install_test_core(data_dir, "read-exit-core");
    auto status = run_task<int>([&](asio::any_io_executor) -> asio::awaitable<int> {
        auto core = co_await start_core_process(core_path, config_with_envelope("{}"));
        // The core exits with status 3 on its own. pid() going empty shows the handle reaped it
        // without any pending wait_exit.
        EXPECT_TRUE(co_await eventually([&] { return !core->pid(); }));
        EXPECT_TRUE(own_children().empty()) << "left as a zombie";
        // Nothing is sent to a reaped core, and the stop completes at once.
        auto before = std::chrono::steady_clock::now();
        co_await stop_core_process(*core);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
        co_return (co_await core->wait_exit()).value();
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(CoreProcessTest, WaitCanBeRacedAndCancelled) {
    auto core_path = install_test_core(data_dir, "quiet-core");
    auto status = run_task<int>([&](asio::any_io_executor ex) -> asio::awaitable<int> {
        auto core = co_await start_core_process(core_path, config_with_envelope("{}"));
        // In each of twenty rounds the 5 ms timer wins and the || operator cancels the losing
        // wait_exit. Later waits on the same handle must still work.
        for (int i = 0; i < 20; ++i) {
            asio::steady_timer timer(ex, 5ms);
            auto event = co_await (core->wait_exit() || timer.async_wait(asio::use_awaitable));
            EXPECT_EQ(event.index(), 1u);
        }
        ::kill(*core->pid(), SIGUSR1);
        asio::steady_timer limit(ex, 60s);
        auto event = co_await (core->wait_exit() || limit.async_wait(asio::use_awaitable));
        EXPECT_EQ(event.index(), 0u);
        co_return std::get<0>(event).value();
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
}

TEST_F(CoreProcessTest, CoreThatCannotBeStartedIsReported) {
    std::filesystem::create_directories(data_dir);
    // This file has no execute bit, so starting it fails with EACCES, while the missing path fails
    // with ENOENT.
    std::ofstream(data_dir / "not-executable") << "#!/bin/sh\n";
    const std::pair<std::filesystem::path, int> cases[] = {
        {data_dir / "missing", ENOENT},
        {data_dir / "not-executable", EACCES},
    };
    for (const auto& [core_path, error] : cases) {
        // The lambda creates a fresh start_error coroutine for each case, binding that case's
        // path.
        auto failure = run_task<std::optional<Error>>([&](asio::any_io_executor) {
            return start_error(core_path, config_with_envelope("{}"));
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(), start_failure(core_path));
        EXPECT_EQ(failure->os_error().value(), error);
    }
}

TEST_F(CoreProcessTest, CoreThatLeavesBeforeReadingFailsThePass) {
    auto core_path = install_test_core(data_dir, "exit-now-core");
    auto failure = run_task<std::optional<Error>>([&](asio::any_io_executor) {
        // The 8 MiB envelope is far beyond what a pipe buffers, so the pass is still writing when
        // the core exits, and it must fail.
        return start_error(core_path, config_with_envelope(std::string(8 << 20, 'x')));
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), text(Msg::pass_configuration_failed));
}

// Many starts and stops, plus handles dropped while their core still runs:
// afterwards no child, zombie or descriptor of ours may be left.
TEST_F(CoreProcessTest, RepeatedStartsLeaveNoZombieAndNoDescriptor) {
    auto core_path = install_test_core(data_dir, "quiet-core");
    bool clean = run_task<bool>(
        [&](asio::any_io_executor ex) -> asio::awaitable<bool> {
            // The reactor opens its own descriptors on first use.
            asio::steady_timer warm_up(ex, 1ms);
            co_await warm_up.async_wait(asio::use_awaitable);
            // The baseline is taken after the warm-up, so the reactor's own descriptors are
            // already counted in it.
            std::size_t baseline = testing::open_descriptor_count();
            for (int i = 0; i < 300; ++i) {
                auto core = co_await start_core_process(core_path, config_with_envelope("{}"));
                if (!core) {
                    ADD_FAILURE() << core.error().chain();
                    co_return false;
                }
                // Every tenth core (i = 0, 10, …, 290, thirty in all) is killed and its handle
                // dropped at `continue` without a stop.
                if (i % 10 == 0) {
                    // Dropped while running; it is reaped when it ends.
                    ::kill(*core->pid(), SIGKILL);
                    continue;
                }
                co_await stop_core_process(*core);
            }
            // Dropped cores are reaped asynchronously, so the counts are polled until they settle
            // rather than checked once.
            bool settled = co_await eventually([&] {
                return own_children().empty() && testing::open_descriptor_count() == baseline;
            });
            EXPECT_EQ(own_children(), std::vector<pid_t>{});
            EXPECT_EQ(testing::open_descriptor_count(), baseline);
            co_return settled;
        },
        2, 300s);
    EXPECT_TRUE(clean);
}

// The launcher stub starts a core and is then killed with SIGKILL: the core
// must die with it. We become the subreaper so the orphaned core comes to us.
TEST_F(CoreProcessTest, CoreDiesWithAKilledLauncher) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto core_path = install_test_core(data_dir, "quiet-core");
    // The child's stdout is redirected into this pipe, and its first line is read as the core's
    // pid.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t launcher = ::fork();
    if (launcher == 0) {
        ::dup2(out[1], 1);
        ::execl(VARNELO_TEST_LAUNCHER_STUB, VARNELO_TEST_LAUNCHER_STUB, "start-core",
                core_path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(out[0]);
    pid_t core = static_cast<pid_t>(std::atoi(line.c_str()));
    ASSERT_GT(core, 0) << line;
    // A pidfd lets poll wait for the core's exit even though the core is not yet our child. It
    // only becomes our child once the launcher dies and the subreaper setting hands it over.
    int core_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, core, 0));
    ASSERT_GE(core_pidfd, 0);

    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    // The pidfd becomes readable once the core has exited; 60000 ms is the upper limit.
    pollfd exited{core_pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&exited, 1, 60000), 1) << "the core outlived its launcher";
    ::close(core_pidfd);
    int status = 0;
    // This waitpid can only succeed because the subreaper setting made the orphaned core our
    // child.
    EXPECT_EQ(::waitpid(core, &status, 0), core);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The stub runs through a shell after cd into the temp directory. It must print 'started', and the
// report later found at the marker path must show the arguments and the working directory
// inherited from that cd.
TEST_F(CoreProcessTest, UninstallProcessRunsOnItsOwn) {
    auto marker = dir.path() / "uninstall-ran";
    ::setenv("VARNELO_TEST_MARKER", marker.c_str(), 1);
    std::string command = fmt::format("cd '{}' && '{}' spawn-uninstall", dir.path().string(),
                                      VARNELO_TEST_LAUNCHER_STUB);
    FILE* stub = ::popen(command.c_str(), "r");
    ASSERT_NE(stub, nullptr);
    char result[512] = "";
    EXPECT_NE(std::fgets(result, sizeof result, stub), nullptr);
    ::pclose(stub);
    EXPECT_STREQ(result, "started\n");
    auto ran = wait_for_file(marker);
    ASSERT_TRUE(ran);
    auto report = parse_report(*ran);
    EXPECT_EQ(report["arguments"], "1 --uninstall-service");
    EXPECT_EQ(report["cwd"], dir.path().string());
}

}  // namespace
}  // namespace varnelo
