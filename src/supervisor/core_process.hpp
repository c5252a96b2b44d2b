#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "remote_config/verified_config.hpp"

namespace varnelo {

inline constexpr std::chrono::seconds STOP_GRACE_PERIOD{5};

class ChildExitWatch;

// The running core component, a child of ours watched through a pidfd on the
// runtime's reactor. The child is reaped the moment it exits, whether or not
// anybody waits, and its status kept for the next wait_exit: no zombie, ever.
//
// Dropping it sends the child nothing: the watch stays on the runtime until
// the child exits and reaps it then; if the launcher ends first, the child
// dies with it (parent-death signal).
class CoreProcess {
  public:
    CoreProcess(CoreProcess&&) noexcept = default;
    CoreProcess& operator=(CoreProcess&&) noexcept = default;
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;
    ~CoreProcess();

    // Absent once the child has been reaped.
    std::optional<pid_t> pid() const;

    // Completes once the child has exited and been reaped, with its raw wait
    // status (decode with WIFEXITED, WEXITSTATUS, WTERMSIG...); at once when
    // that has happened already. Supports per-operation cancellation (it then
    // throws operation_aborted and the child stays watched), so it can be
    // raced with `||`.
    boost::asio::awaitable<Result<int>> wait_exit();

  private:
    friend boost::asio::awaitable<Result<CoreProcess>> start_core_process(
        std::filesystem::path core_path, const VerifiedConfig& config);
    friend boost::asio::awaitable<void> stop_core_process(
        CoreProcess& core, std::chrono::steady_clock::duration grace_period);
    explicit CoreProcess(std::shared_ptr<ChildExitWatch> watch);
    // SIGKILL (unless reaped already), then the wait for the reaping.
    boost::asio::awaitable<void> kill_and_reap();

    std::shared_ptr<ChildExitWatch> watch_;
};

// Starts the core: program and argv[0] `core_path`, the launcher's environment
// plus RUN_BY_LAUNCHER=<our pid>, the core file's directory as working
// directory, its own process group, SIGKILL as parent-death signal, and the
// envelope bytes on its standard input, which is closed once they are all
// written. Call it from a task on the runtime: the child is forked by the
// worker thread that runs the task, and the parent-death signal follows that
// thread, which lives as long as the launcher. The launcher must ignore
// SIGPIPE, so that a core that goes away early fails the write instead of
// ending the launcher.
boost::asio::awaitable<Result<CoreProcess>> start_core_process(std::filesystem::path core_path,
                                                               const VerifiedConfig& config);

// SIGTERM to the core's pid, up to `grace_period` for it to exit, then SIGKILL;
// returns once the child is reaped. Sends nothing to a core that has been
// reaped already. Never fails.
boost::asio::awaitable<void> stop_core_process(
    CoreProcess& core, std::chrono::steady_clock::duration grace_period = STOP_GRACE_PERIOD);

// Starts the launcher's own executable with "--uninstall-service", inheriting
// standard streams, environment and working directory, and lets it run on its
// own: it is not waited for and outlives the launcher.
Result<void> spawn_uninstall_process();

}  // namespace varnelo
