/*
 * Starts, watches and stops the core component. start_core_process forks it with a pipe as its
 * standard input, opens a pidfd and hands it to a ChildExitWatch. It then waits for the exec
 * report and writes the configuration envelope into the pipe before closing it. CoreProcess holds
 * the shared watch, through which wait_exit and kill_and_reap work. stop_core_process sends
 * SIGTERM, races the exit against a grace timer and falls back to SIGKILL. Every failure after the
 * fork kills and reaps the child before the error is returned.
 */
#include "supervisor/core_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/catalogue.hpp"
#include "supervisor/child_exit_watch.hpp"
#include "supervisor/child_spawn.hpp"

namespace varnelo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Operations finish with an (error_code, value) tuple instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The directory holding the core file; the current one for a bare file name.
std::string core_working_directory(const std::filesystem::path& core_path) {
    // For "bin/core" this gives "bin"; for "core" it gives the current directory, or "." when that
    // cannot be read.
    if (core_path.has_parent_path()) {
        return core_path.parent_path().string();
    }
    std::error_code ec;
    auto current = std::filesystem::current_path(ec);
    return ec ? std::string(".") : current.string();
}

ChildPlan core_plan(const std::filesystem::path& core_path, int standard_input) {
    ChildPlan plan;
    // The child changes directory before exec, so a relative path must be
    // made absolute to keep naming the same file.
    std::error_code ec;
    std::filesystem::path program = std::filesystem::absolute(core_path, ec);
    // When absolute() fails, the path is kept as given.
    plan.program = ec ? core_path.string() : program.string();
    plan.arguments = {core_path.string()};
    plan.environment = environment_with("RUN_BY_LAUNCHER", std::to_string(::getpid()));
    plan.working_directory = core_working_directory(core_path);
    plan.standard_input = standard_input;
    plan.own_process_group = true;
    plan.die_with_parent = true;
    return plan;
}

}  // namespace

CoreProcess::CoreProcess(std::shared_ptr<ChildExitWatch> watch) : watch_(std::move(watch)) {}

CoreProcess::~CoreProcess() = default;

std::optional<pid_t> CoreProcess::pid() const {
    return watch_ ? watch_->pid() : std::nullopt;
}

asio::awaitable<void> CoreProcess::kill_and_reap() {
    if (watch_) {
        watch_->send_signal(SIGKILL);
    }
    (void)co_await wait_exit();
}

asio::awaitable<Result<int>> CoreProcess::wait_exit() {
    if (!watch_) {
        // A moved-from CoreProcess has no watch.
        co_return Error("failed to wait for core component");
    }
    co_return co_await watch_->wait();
}

asio::awaitable<Result<CoreProcess>> start_core_process(std::filesystem::path core_path,
                                                        const VerifiedConfig& config) {
    auto executor = co_await asio::this_coro::executor;
    const std::string start_failed =
        fmt::format("{} {}", text(Msg::start_core_failed), core_path.string());

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        co_return Error(start_failed, last_os_error());
    }
    UniqueFd input_read(input[0]);
    UniqueFd input_write(input[1]);

    // Forked right here, on the worker thread running this task.
    auto forked = fork_child(core_plan(core_path, input_read.get()));
    if (!forked) {
        co_return Error(start_failed, forked.error().os_error());
    }
    // With the parent's read end closed, a core that exits early makes further writes fail with
    // EPIPE instead of filling the pipe.
    input_read.reset();
    pid_t pid = forked->pid;

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Without a pidfd the child cannot be watched: take it down now.
        std::error_code error = last_os_error();
        ::kill(pid, SIGKILL);
        // No watch exists yet, so the child is reaped directly; EINTR repeats the wait.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        co_return Error(start_failed, error);
    }
    // The watch is running before the report is read, so a child that fails exec is reaped through
    // it.
    CoreProcess core(ChildExitWatch::start(executor, pid, pidfd));

    asio::posix::stream_descriptor report(executor, forked->exec_report.release());
    int exec_error = 0;
    auto [report_ec, report_size] =
        co_await asio::async_read(report, asio::buffer(&exec_error, sizeof exec_error), use_tuple);
    // A full int is the child's errno; end of file reads fewer bytes and means the program is
    // running.
    if (report_size == sizeof exec_error) {
        co_await core.kill_and_reap();
        co_return Error(start_failed, std::error_code(exec_error, std::generic_category()));
    }

    asio::posix::stream_descriptor stdin_pipe(executor, input_write.release());
    const std::string& envelope = config.envelope;
    // Writes may be partial, so the loop resumes at `written`; a write error or a zero-byte write
    // kills and reaps the core.
    for (std::size_t written = 0; written < envelope.size();) {
        auto [ec, size] = co_await stdin_pipe.async_write_some(
            asio::buffer(envelope.data() + written, envelope.size() - written), use_tuple);
        if (ec || size == 0) {
            co_await core.kill_and_reap();
            co_return Error(std::string(text(Msg::pass_configuration_failed)));
        }
        written += size;
    }
    // Closing the pipe is what tells the core that the document is complete.
    stdin_pipe.close();
    co_return std::move(core);
}

asio::awaitable<void> stop_core_process(CoreProcess& core,
                                        std::chrono::steady_clock::duration grace_period) {
    // send_signal is false once the child has been reaped or the watch has failed; kill_and_reap
    // then only collects the stored result.
    if (core.watch_ && core.watch_->send_signal(SIGTERM)) {
        asio::steady_timer grace(co_await asio::this_coro::executor, grace_period);
        // The first operation to finish wins and the other is cancelled; a cancelled wait_exit
        // leaves the child watched. Index 0 with a value means the core exited within the grace
        // period; a timeout or a failed wait falls through to SIGKILL.
        auto outcome = co_await (core.wait_exit() || grace.async_wait(asio::use_awaitable));
        if (outcome.index() == 0 && std::get<0>(outcome).has_value()) {
            co_return;
        }
    }
    // Returns only after the child has been reaped, or the watch has failed.
    co_await core.kill_and_reap();
}

}  // namespace varnelo
