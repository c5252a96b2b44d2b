#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <type_traits>

namespace varnelo::testing {

// One io_context for the whole test process, run by two worker threads: the
// same shape as the launcher's runtime, and the clients built once per process
// stay bound to a context that lives as long as they do.
boost::asio::io_context& test_io_context();

// Ends the process with a message: a task that outlives its limit would go on
// touching the test's objects after they are gone.
[[noreturn]] void abandon_test(std::string_view why);

namespace detail {
// co_spawn hands back a default-constructed value beside an exception, which
// a Result cannot be; an optional can.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}
}  // namespace detail

// Runs a task on a strand of the test context and waits for its result (or
// exception).
template <class T>
T run_task(boost::asio::awaitable<T> task,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(90)) {
    auto strand = boost::asio::make_strand(test_io_context());
    if constexpr (std::is_void_v<T>) {
        auto future = boost::asio::co_spawn(strand, std::move(task), boost::asio::use_future);
        if (future.wait_for(limit) != std::future_status::ready) {
            abandon_test("task did not finish in time");
        }
        future.get();
    } else {
        auto future = boost::asio::co_spawn(strand, detail::as_optional(std::move(task)),
                                            boost::asio::use_future);
        if (future.wait_for(limit) != std::future_status::ready) {
            abandon_test("task did not finish in time");
        }
        return *future.get();
    }
}

}  // namespace varnelo::testing
