#pragma once

#include <gtest/gtest.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnelo::testing {

// Runs one task on a strand of a fresh io_context served by `threads` worker
// threads, the way the launcher runs its tasks, and returns its result. A task
// that has not finished within `limit` fails the test instead of hanging it.
template <class T>
T run_task(std::function<boost::asio::awaitable<T>(boost::asio::any_io_executor)> task,
           int threads = 2, std::chrono::seconds limit = std::chrono::seconds(120)) {
    boost::asio::io_context io(threads);
    boost::asio::any_io_executor strand = boost::asio::make_strand(io);
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(strand, task(strand),
                          [&promise](std::exception_ptr error, auto... value) {
                              if (error) {
                                  promise.set_exception(error);
                              } else {
                                  promise.set_value(std::move(value)...);
                              }
                          });
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&io] { io.run(); });
    }
    bool finished = future.wait_for(limit) == std::future_status::ready;
    io.stop();
    for (auto& worker : workers) {
        worker.join();
    }
    if (!finished) {
        ADD_FAILURE() << "task did not finish within " << limit.count() << " s";
        throw std::runtime_error("task timed out");
    }
    return future.get();
}

}  // namespace varnelo::testing
