#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/completion_notice.hpp"

namespace varnelo {

namespace detail {
// A small pool, shared by the whole process, for work that blocks a thread
// (reading a file to hash it): the runtime's workers stay free for I/O.
boost::asio::thread_pool& blocking_pool();

// What a blocking job leaves for the task that waits on it. The pool thread
// touches nothing else of the task's.
template <class Value>
struct BlockingOutcome {
    CompletionNotice notice;
    std::optional<Value> value;
    std::exception_ptr error;
};
}  // namespace detail

// Runs `work` on the blocking pool and resumes the calling task on its own
// executor with the result; an exception thrown by `work` is rethrown in the
// task. Cancellation does not interrupt the work nor end the wait: once
// started, the work runs to its end and the task sees that end.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_reference_v<R>, "run_blocking returns values, not references");
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    auto outcome = std::make_shared<detail::BlockingOutcome<Value>>();
    boost::asio::posix::stream_descriptor notified(co_await boost::asio::this_coro::executor,
                                                   outcome->notice.watchable().release());
    auto job = [work = std::move(work), outcome]() mutable {
        {
            // The work and what it holds are gone before the task resumes.
            F running = std::move(work);
            try {
                if constexpr (std::is_void_v<R>) {
                    running();
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(running());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
        }
        outcome->notice.notify();
    };
    // The job is posted only once the wait is sure to start: a task already
    // cancelled throws at the co_await, before anything runs.
    auto start_and_wait = [&notified, &job](auto handler) {
        boost::asio::post(detail::blocking_pool(), std::move(job));
        notified.async_wait(boost::asio::posix::descriptor_base::wait_read,
                            boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                                std::move(handler)));
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        start_and_wait, boost::asio::use_awaitable);
    if (!outcome->notice.notified()) {
        throw boost::system::system_error(boost::asio::error::operation_aborted, "blocking work");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome->value);
    }
}

}  // namespace varnelo
