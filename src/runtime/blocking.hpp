#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnelo {

namespace detail {
// A small pool, shared by the whole process, for work that blocks a thread
// (reading a file to hash it): the runtime's workers stay free for I/O.
boost::asio::thread_pool& blocking_pool();

// The work-tracking executor of the waiting task travels inside the handler
// posted back to it, so the pool thread lets go of it before the task can
// resume; otherwise the task's runtime could end while a pool thread still
// counted as work on it.
template <class Executor>
auto untracked(const Executor& executor) {
    return boost::asio::prefer(executor, boost::asio::execution::outstanding_work.untracked);
}
}  // namespace detail

// Runs `work` on the blocking pool and resumes the calling task on its own
// executor with the result; an exception thrown by `work` is rethrown in the
// task. The work is not interrupted by cancellation: once started it runs to
// its end.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_reference_v<R>, "run_blocking returns values, not references");
    auto initiation = [](auto handler, F work) {
        auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        boost::asio::post(
            detail::blocking_pool(), [work = std::move(work), handler = std::move(handler),
                                      home = std::move(home)]() mutable {
                std::exception_ptr error;
                if constexpr (std::is_void_v<R>) {
                    try {
                        work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto target = detail::untracked(home);
                    boost::asio::post(
                        target, [handler = std::move(handler), error,
                                 home = std::move(home)]() mutable { std::move(handler)(error); });
                } else {
                    std::optional<R> result;
                    try {
                        result.emplace(work());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto target = detail::untracked(home);
                    boost::asio::post(
                        target, [handler = std::move(handler), error, result = std::move(result),
                                 home = std::move(home)]() mutable {
                            std::move(handler)(error, std::move(result));
                        });
                }
            });
    };
    if constexpr (std::is_void_v<R>) {
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(std::exception_ptr)>(
            initiation, boost::asio::use_awaitable, std::move(work));
    } else {
        std::optional<R> result =
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, std::optional<R>)>(
                initiation, boost::asio::use_awaitable, std::move(work));
        co_return std::move(*result);
    }
}

}  // namespace varnelo
