#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace varnelo::testing {

// Runs one task to its end on a fresh io_context served by `threads` threads,
// as the launcher's runtime does, and returns what it returned.
template <class T>
T run_task(boost::asio::awaitable<T> task, int threads = 2) {
    boost::asio::io_context io;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        io,
        [&result, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
            result.emplace(co_await std::move(task));
        },
        [&failure](std::exception_ptr error) { failure = error; });
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i) {
        workers.emplace_back([&io] { io.run(); });
    }
    io.run();
    for (auto& worker : workers) {
        worker.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

inline void run_task(boost::asio::awaitable<void> task, int threads = 2) {
    run_task(
        [](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
            co_await std::move(inner);
            co_return true;
        }(std::move(task)),
        threads);
}

}  // namespace varnelo::testing
