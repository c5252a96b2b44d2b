/*
 * Runs the launcher's supervision loop. run_supervisor checks the config id, data directory and
 * program name before it takes the instance lock, then hands everything to a SupervisorRun. The
 * run loads the configuration with retries and starts the configuration updater feeding a queue.
 * It then loops: it makes sure a core runs, races Ctrl-C, a staged update, the core's exit and the
 * next queue message, and handles the winner. Handlers only change state (restart_pending_, core_,
 * core_path_, queue_closed_), and the next pass of the loop acts on it.
 */
#include "supervisor/run_supervisor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <variant>

#include "base/catalogue.hpp"
#include "base/log.hpp"
#include "config_updater/client_identity.hpp"
#include "config_updater/fetch.hpp"
#include "config_updater/updater.hpp"
#include "remote_config/verified_config.hpp"
#include "runtime/unbounded_queue.hpp"
#include "runtime/update_signal.hpp"
#include "software_updater/prepare_core.hpp"
#include "software_updater/staging.hpp"
#include "software_updater/update_check.hpp"
#include "supervisor/backoff.hpp"
#include "supervisor/config_id.hpp"
#include "supervisor/core_process.hpp"
#include "supervisor/data_directory.hpp"
#include "supervisor/instance_lock.hpp"
#include "supervisor/interrupt_signal.hpp"
#include "supervisor/program_name.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace varnelo {
namespace {

// Pause after waiting for the core's exit failed.
constexpr std::chrono::milliseconds CORE_WAIT_RETRY_DELAY = 200ms;

// as_tuple hands a cancelled or failed wait back as an error code, so the pause ends without
// throwing.
asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A wait that only ends by being cancelled: stands in for the queue once
// every sender is gone, so a closed queue cannot make the main wait spin.
asio::awaitable<void> wait_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Spawns a task the run keeps no handle to; an exception escaping it is a
// bug that must not take the launcher down.
template <class Task>
void start_task(asio::any_io_executor executor, Task task) {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr) {});
}

struct Interrupted {};
struct UpdateStaged {};
struct QueueClosed {};
struct CoreExited {
    // An error here means the wait itself failed, not the core; handle keeps core_ in that case.
    Result<int> status;
};
using MainEvent = std::variant<Interrupted, UpdateStaged, ConfigMessage, QueueClosed, CoreExited>;

// One supervisor run. The members are declared in the reverse of the order in
// which the run drops them, so the instance lock goes last.
class SupervisorRun {
  public:
    SupervisorRun(std::string config_id, bool run_as_service, SupervisorSettings settings,
                  std::filesystem::path data_dir, std::string program_name, InstanceLock lock)
        : config_id_(std::move(config_id)),
          run_as_service_(run_as_service),
          settings_(std::move(settings)),
          data_dir_(std::move(data_dir)),
          program_name_(std::move(program_name)),
          lock_(std::move(lock)) {}

    asio::awaitable<Result<void>> run();

  private:
    void log_in_foreground(Msg message) const {
        if (!run_as_service_) {
            log_info(text(message));
        }
    }
    asio::awaitable<Result<VerifiedConfig>> load_configuration();
    void start_updater(asio::any_io_executor executor);
    // Stops the core if it runs and forgets it.
    asio::awaitable<void> stop_core();
    // Makes sure a core runs: an error ends the run, nothing means "try
    // again after the backoff that was already waited".
    asio::awaitable<std::optional<Result<void>>> ensure_core_running(
        asio::any_io_executor executor);
    asio::awaitable<MainEvent> main_wait();
    // Handles one event; a result ends the run.
    asio::awaitable<std::optional<Result<void>>> handle(MainEvent event);

    const std::string config_id_;
    const bool run_as_service_;
    const SupervisorSettings settings_;
    const std::filesystem::path data_dir_;
    const std::string program_name_;
    InstanceLock lock_;
    ClientIdentity identity_;
    // The configuration the next core start uses; handle replaces it only with different data.
    VerifiedConfig config_;
    std::optional<QueueReceiver<ConfigMessage>> messages_;
    bool queue_closed_ = false;
    std::shared_ptr<InterruptSignal> interrupt_;
    // Shared with the update-check task and raced in main_wait, so run creates it before the first
    // ensure_core_running.
    std::shared_ptr<UpdateSignal> update_signal_;
    // An exit clears core_ and core_path_; stop_core clears only core_. Either way
    // ensure_core_running prepares the core again.
    std::optional<CoreProcess> core_;
    std::optional<std::filesystem::path> core_path_;
    // Set by a staged update or a changed configuration; run stops the core at the top of the next
    // pass.
    bool restart_pending_ = false;
    bool update_task_started_ = false;
    Backoff core_backoff_;
};

// Loops until the service returns a configuration or reports none. Fetch errors and any other
// outcome wait for the next delay of a backoff local to this call. NotFound ends the run, and a
// service also starts the uninstall process, whose failure is ignored.
asio::awaitable<Result<VerifiedConfig>> SupervisorRun::load_configuration() {
    Backoff backoff;
    for (;;) {
        auto outcome = co_await fetch_remote_config(settings_.config_service, config_id_, identity_,
                                                    std::nullopt);
        if (!outcome) {
            log_warn(text(Msg::load_configuration_retrying));
        } else if (auto* modified = std::get_if<FetchOutcome::Modified>(&outcome->value)) {
            co_return VerifiedConfig{std::move(modified->data), std::move(modified->envelope)};
        } else if (std::holds_alternative<FetchOutcome::NotFound>(outcome->value)) {
            log_error(text(Msg::configuration_not_found_exiting));
            if (run_as_service_) {
                (void)spawn_uninstall_process();
            }
            co_return Error(std::string(text(Msg::configuration_not_found)));
        } else {
            log_in_foreground(Msg::configuration_unchanged_skipping);
        }
        co_await pause(backoff.next());
    }
}

// The receiver stays for main_wait and the sender moves into the updater task, which starts from
// config_.data, so config_ must already be loaded.
void SupervisorRun::start_updater(asio::any_io_executor executor) {
    auto [sender, receiver] = make_unbounded_queue<ConfigMessage>(executor);
    messages_.emplace(std::move(receiver));
    start_task(executor,
               run_config_updater(settings_.config_service, config_id_, identity_, config_.data,
                                  std::move(sender), settings_.config_poll_interval));
}

asio::awaitable<void> SupervisorRun::stop_core() {
    if (core_) {
        co_await stop_core_process(*core_);
        core_.reset();
    }
}

asio::awaitable<std::optional<Result<void>>> SupervisorRun::ensure_core_running(
    asio::any_io_executor executor) {
    // Skips the restart only when both a process and its path are known.
    if (core_ && core_path_) {
        co_return Result<void>();
    }
    co_await stop_core();
    co_await apply_staged_update(data_dir_, program_name_);
    auto path = co_await prepare_core(settings_.software, data_dir_, program_name_, config_id_,
                                      identity_, run_as_service_);
    if (!path) {
        // Nothing tells run to come straight back here; the backoff pause has already been waited,
        // so run must not wait again.
        auto delay = core_backoff_.next();
        log_warn(text(Msg::prepare_core_retrying));
        co_await pause(delay);
        co_return std::nullopt;
    }
    core_path_ = *path;
    log_in_foreground(Msg::starting_core);
    auto started = co_await start_core_process(*core_path_, config_);
    // A core that was prepared but cannot be started ends the whole run, unlike a failed prepare,
    // which is retried.
    if (!started) {
        co_return std::move(started).error();
    }
    core_backoff_.reset();
    core_.emplace(std::move(started).value());
    // The update checks begin after the first successful start and run once per run.
    if (!update_task_started_) {
        update_task_started_ = true;
        start_task(executor,
                   run_update_checks(settings_.software, data_dir_, program_name_, config_id_,
                                     identity_, update_signal_, run_as_service_));
    }
    co_return Result<void>();
}

asio::awaitable<MainEvent> SupervisorRun::main_wait() {
    using namespace asio::experimental::awaitable_operators;
    // The SIGINT handler is installed on the first wait. If it cannot be installed the wait
    // reports Interrupted, so handle stops the core and the run ends with success.
    if (!interrupt_) {
        auto installed = InterruptSignal::install(co_await asio::this_coro::executor);
        if (!installed) {
            co_return Interrupted{};
        }
        interrupt_ = std::move(installed).value();
    }
    auto next_message = [this]() -> asio::awaitable<std::optional<ConfigMessage>> {
        if (queue_closed_) {
            co_await wait_forever();
            co_return std::nullopt;
        }
        co_return co_await messages_->receive();
    };
    // core_ is dereferenced unchecked: main_wait is reached only after ensure_core_running
    // succeeded, which leaves core_ set.
    auto core_exit = [this]() -> asio::awaitable<CoreExited> {
        auto status = co_await core_->wait_exit();
        co_return CoreExited{std::move(status)};
    };
    // The queue's receive must be an operand of the outermost race: only
    // there does taking an item and winning the race happen in one step on
    // the strand, so an item is never taken by a receive that then loses.
    auto event =
        co_await (interrupt_->wait() || update_signal_->wait() || core_exit() || next_message());
    // The race yields a variant in operand order, with the two void waits as empty alternatives. 0
    // is Ctrl-C, 1 a staged update, 2 the core's exit, and 3 the queue's item, or nullopt once the
    // queue has closed. The waits that lose are cancelled.
    switch (event.index()) {
        case 0:
            co_return Interrupted{};
        case 1:
            co_return UpdateStaged{};
        case 2:
            co_return std::move(std::get<2>(event));
        default: {
            auto& message = std::get<3>(event);
            if (!message) {
                co_return QueueClosed{};
            }
            co_return std::move(*message);
        }
    }
}

asio::awaitable<std::optional<Result<void>>> SupervisorRun::handle(MainEvent event) {
    if (std::holds_alternative<Interrupted>(event)) {
        log_info(text(Msg::shutdown_requested));
        co_await stop_core();
        co_return Result<void>();
    }
    if (std::holds_alternative<UpdateStaged>(event)) {
        log_in_foreground(Msg::update_detected);
        // Only flags the restart; stopping and starting the core happen in run's loop.
        restart_pending_ = true;
        co_return std::nullopt;
    }
    if (std::holds_alternative<QueueClosed>(event)) {
        queue_closed_ = true;
        co_return std::nullopt;
    }
    if (auto* exited = std::get_if<CoreExited>(&event)) {
        // The same process stays in core_, so after this pause main_wait waits for its exit again.
        if (!exited->status) {
            co_await pause(CORE_WAIT_RETRY_DELAY);
            co_return std::nullopt;
        }
        // With both cleared, the next ensure_core_running prepares and starts a new core once this
        // backoff delay has passed.
        core_.reset();
        core_path_.reset();
        auto delay = core_backoff_.next();
        if (!run_as_service_) {
            log_warn(text(Msg::core_stopped_restarting));
        }
        co_await pause(delay);
        co_return std::nullopt;
    }
    auto& message = std::get<ConfigMessage>(event);
    if (auto* changed = std::get_if<ConfigMessage::Changed>(&message.value)) {
        // Identical data keeps the running core; only different data replaces config_ and
        // schedules a restart.
        if (changed->data == config_.data) {
            log_in_foreground(Msg::configuration_unchanged_no_restart);
        } else {
            config_ = VerifiedConfig{std::move(changed->data), std::move(changed->envelope)};
            log_in_foreground(Msg::configuration_updated);
            restart_pending_ = true;
        }
        co_return std::nullopt;
    }
    // The configuration was withdrawn.
    co_await stop_core();
    // Same ending as NotFound at start-up: the core is stopped first, and a service also starts
    // the uninstall process.
    if (run_as_service_) {
        (void)spawn_uninstall_process();
    }
    co_return Error(std::string(text(Msg::configuration_not_found)));
}

asio::awaitable<Result<void>> SupervisorRun::run() {
    auto executor = co_await asio::this_coro::executor;
    log_info(text(run_as_service_ ? Msg::starting_service : Msg::starting_foreground));
    // Gathered before the first fetch, because fetches, the updater and core preparation all take
    // identity_.
    identity_ = gather_client_identity();
    log_info(text(Msg::loading_configuration));
    auto loaded = co_await load_configuration();
    if (!loaded) {
        co_return std::move(loaded).error();
    }
    config_ = std::move(loaded).value();

    start_updater(executor);
    update_signal_ = std::make_shared<UpdateSignal>(executor);
    for (;;) {
        // Stopping before ensure_core_running means the restarted core gets the config_ that
        // handle stored.
        if (restart_pending_) {
            restart_pending_ = false;
            co_await stop_core();
        }
        auto started = co_await ensure_core_running(executor);
        // Nothing means prepare failed and its backoff was waited; an error means the start failed
        // and ends the run.
        if (!started) {
            continue;
        }
        if (!*started) {
            co_return std::move(*started).error();
        }
        if (auto outcome = co_await handle(co_await main_wait())) {
            co_return std::move(*outcome);
        }
    }
}

}  // namespace

asio::awaitable<Result<void>> run_supervisor(std::string config_id, bool run_as_service,
                                             SupervisorSettings settings) {
    // Each check runs before acquire_instance_lock, so an invalid id, a data directory error or an
    // unknown executable fails without taking the lock.
    auto valid_id = validate_config_id(config_id);
    if (!valid_id) {
        co_return std::move(valid_id).error();
    }
    auto data_dir = prepare_data_directory(settings.env);
    if (!data_dir) {
        co_return std::move(data_dir).error();
    }
    auto name = program_name();
    if (!name) {
        co_return std::move(name).error();
    }
    auto lock = acquire_instance_lock(*data_dir, *valid_id);
    if (!lock) {
        co_return std::move(lock).error();
    }
    SupervisorRun run(std::move(valid_id).value(), run_as_service, std::move(settings),
                      std::move(data_dir).value(), std::move(name).value(),
                      std::move(lock).value());
    co_return co_await run.run();
}

}  // namespace varnelo
