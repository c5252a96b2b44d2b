#include "runtime/async_mutex.hpp"

#include <boost/asio/error.hpp>

namespace varnelo {

struct AsyncMutex::State {
    explicit State(boost::asio::any_io_executor executor) : waiters(std::move(executor)) {}
    detail::WaitList waiters;
    bool locked = false;  // guarded by waiters.mutex
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    unlock();
}

void AsyncMutex::Guard::unlock() {
    if (!state_) {
        return;
    }
    std::optional<detail::WaitList::Waiter> next;
    {
        std::lock_guard lock(state_->waiters.mutex);
        // The lock passes straight to the oldest waiter, so a newcomer cannot
        // overtake it between the unlock and the waiter's resumption.
        next = state_->waiters.take_first();
        if (!next) {
            state_->locked = false;
        }
    }
    if (next) {
        detail::WaitList::complete(std::move(*next), {});
    }
    state_.reset();
}

AsyncMutex::AsyncMutex(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

AsyncMutex::~AsyncMutex() {
    state_->waiters.wake_all(boost::asio::error::operation_aborted);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    std::shared_ptr<State> state = state_;
    std::shared_ptr<detail::WaitList> waiters(state, &state->waiters);
    co_await detail::suspend_until(waiters, [&state] {
        if (state->locked) {
            return false;
        }
        state->locked = true;
        return true;
    });
    // Either the lock was free or an unlock handed it to us: we own it now,
    // whatever happens to the Guard afterwards.
    co_return Guard(std::move(state));
}

}  // namespace varnelo
