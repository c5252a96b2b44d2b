#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "supervisor/run_supervisor.hpp"

namespace varnelo::bench {

// run_supervisor on a runtime built as the launcher builds its own: one worker
// per processor, the run on a strand. The workers live until this object goes,
// so the cores they fork keep their parent-death signal tied to a live thread.
class SupervisorRuntime {
  public:
    SupervisorRuntime(std::string config_id, SupervisorSettings settings);
    ~SupervisorRuntime();
    SupervisorRuntime(const SupervisorRuntime&) = delete;
    SupervisorRuntime& operator=(const SupervisorRuntime&) = delete;

    // The run's outcome once it has ended, nothing if it has not within `limit`.
    std::optional<Result<void>> wait_for_end(std::chrono::steady_clock::duration limit);

  private:
    boost::asio::io_context runtime_;
    std::promise<Result<void>> outcome_;
    std::future<Result<void>> ending_;
    std::vector<std::thread> workers_;
};

}  // namespace varnelo::bench
