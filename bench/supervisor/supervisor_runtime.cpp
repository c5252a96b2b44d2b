/*
 * Runs run_supervisor on an io_context served by one thread per processor, and hands the run's
 * result through a promise to wait_for_end. The destructor stops the context and joins every
 * thread, whether or not the run has ended.
 */
#include "supervisor_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

namespace asio = boost::asio;

namespace varnelo::bench {

namespace {

// hardware_concurrency may report 0 when the count is unknown; one worker is the floor.
int worker_count() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : static_cast<int>(processors);
}

}  // namespace

SupervisorRuntime::SupervisorRuntime(std::string config_id, SupervisorSettings settings)
    : runtime_(worker_count()), ending_(outcome_.get_future()) {
    asio::co_spawn(
        asio::make_strand(runtime_),
        run_supervisor(std::move(config_id), false, std::move(settings)),
        [this](std::exception_ptr failure, Result<void> outcome) {
            // An escaped exception is turned into an Error, so waiters always get a Result.
            outcome_.set_value(failure ? Result<void>(Error("the run threw")) : std::move(outcome));
        });
    // The run is spawned before any worker starts, so run() finds queued work and does not return
    // at once.
    for (int i = 0; i < worker_count(); ++i) {
        workers_.emplace_back([this] { runtime_.run(); });
    }
}

SupervisorRuntime::~SupervisorRuntime() {
    // stop() makes every run() return even mid-run, so the joins below finish.
    runtime_.stop();
    for (auto& worker : workers_) {
        worker.join();
    }
}

std::optional<Result<void>> SupervisorRuntime::wait_for_end(
    std::chrono::steady_clock::duration limit) {
    if (ending_.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return ending_.get();
}

}  // namespace varnelo::bench
