#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

namespace varnelo::net {

namespace detail {
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}
}  // namespace detail

// A strand of the caller's executor. The launcher runs one io_context on
// several threads; a stream's timer and I/O, and the branches of a race,
// must not complete on two of them at once.
inline boost::asio::any_io_executor make_strand_of(const boost::asio::any_io_executor& executor) {
    return boost::asio::make_strand(executor);
}

// Runs `task` on `strand` and hands its result back to the caller's own
// executor. Cancelling the caller cancels the task.
template <class T>
boost::asio::awaitable<T> run_on(boost::asio::any_io_executor strand,
                                 boost::asio::awaitable<T> task) {
    // co_spawn needs a default-constructible result; Result has none.
    auto result = co_await boost::asio::co_spawn(strand, detail::as_optional(std::move(task)),
                                                 boost::asio::use_awaitable);
    co_return std::move(*result);
}

}  // namespace varnelo::net
