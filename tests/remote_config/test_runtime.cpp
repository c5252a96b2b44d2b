/*
 * Owns the single process-wide io_context behind test_io_context: it is created on the first call
 * and run by two threads. abandon_test ends the process at once.
 */
#include "test_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace varnelo::testing {
namespace {

class TestRuntime {
  public:
    TestRuntime() {
        for (int i = 0; i < 2; ++i) {
            // The threads start only after work_ is constructed, and work_ keeps run() from
            // returning while the queue is empty.
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    ~TestRuntime() {
        // Dropping the guard and then stopping makes run() return in both threads even with
        // handlers still queued, so the joins cannot hang.
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    boost::asio::io_context& io() { return io_; }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        io_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace

boost::asio::io_context& test_io_context() {
    // A function-local static is built on the first call, and its initialisation is thread-safe.
    static TestRuntime runtime;
    return runtime.io();
}

void abandon_test(std::string_view why) {
    std::fprintf(stderr, "abandoning test: %.*s\n", static_cast<int>(why.size()), why.data());
    std::fflush(stderr);
    // _Exit skips destructors and atexit handlers, so a stuck task never sees its objects torn
    // down. stderr is flushed first because _Exit need not flush stdio.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace varnelo::testing
