#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace varnelo::detail {

// Coroutines suspended on one of our primitives, in arrival order. The
// primitive keeps its own state under `mutex` too, so checking that state and
// queueing a waiter happen in one step and no wake-up slips in between. A
// waiter leaves the list exactly once: woken by its primitive, or by the
// cancellation of its own wait.
class WaitList {
  public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    // A suspended coroutine and the executor it resumes on.
    struct Waiter {
        boost::asio::any_io_executor executor;
        Handler handler;
    };

    explicit WaitList(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    std::mutex mutex;

    // The members below need `mutex` held.
    std::uint64_t add(Waiter waiter);
    std::optional<Waiter> remove(std::uint64_t id);
    std::optional<Waiter> take_first();
    std::vector<Waiter> take_all();

    // The executor for waiters that bring none of their own.
    const boost::asio::any_io_executor& executor() const { return executor_; }

    // Resumes a waiter on its own executor, never inline: the caller may still
    // be inside another handler. Call these without `mutex` held.
    static void complete(Waiter waiter, boost::system::error_code ec);
    static void complete(std::vector<Waiter> waiters, boost::system::error_code ec);
    // Takes `mutex` itself: resumes everybody waiting now.
    void wake_all(boost::system::error_code ec);

  private:
    boost::asio::any_io_executor executor_;
    std::uint64_t next_id_ = 0;
    std::deque<std::pair<std::uint64_t, Waiter>> waiters_;
};

// Cancels a queued waiter; a waiter that has already left the list is not
// touched, so a late cancellation is harmless.
class CancelWaiter {
  public:
    CancelWaiter(std::weak_ptr<WaitList> list, std::uint64_t id)
        : list_(std::move(list)), id_(id) {}
    void operator()(boost::asio::cancellation_type_t type) const;

  private:
    std::weak_ptr<WaitList> list_;
    std::uint64_t id_;
};

// Suspends the calling coroutine until the primitive wakes it. `ready` is
// called with the mutex held before queueing; when it returns true the wait
// completes at once (still through the executor, so every completed wait has
// suspended once). Cancellation throws operation_aborted like any Asio
// awaitable operation.
template <class Ready>
boost::asio::awaitable<void> suspend_until(std::shared_ptr<WaitList> list, Ready ready) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        [&list, &ready](auto handler) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            WaitList::Waiter waiter{boost::asio::get_associated_executor(handler, list->executor()),
                                    WaitList::Handler(std::move(handler))};
            std::unique_lock lock(list->mutex);
            if (ready()) {
                lock.unlock();
                WaitList::complete(std::move(waiter), {});
                return;
            }
            std::uint64_t id = list->add(std::move(waiter));
            if (slot.is_connected()) {
                slot.template emplace<CancelWaiter>(list, id);
            }
        },
        boost::asio::use_awaitable);
}

}  // namespace varnelo::detail
