/*
 * Keeps suspended waiters in arrival order, each keyed by an id so a cancellation can find its own
 * entry. Waiters are gathered under the mutex and resumed only after it is released, and every
 * resumption is posted to the waiter's executor.
 */
#include "runtime/wait_list.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace varnelo::detail {

std::uint64_t WaitList::add(Waiter waiter) {
    // Ids come from a counter that only increases, so the id held by a stale CancelWaiter does not
    // match a newer waiter.
    std::uint64_t id = next_id_++;
    waiters_.emplace_back(id, std::move(waiter));
    return id;
}

std::optional<WaitList::Waiter> WaitList::remove(std::uint64_t id) {
    // Linear search. It returns nullopt when the waiter was already taken, which turns a late
    // cancellation into a no-op.
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->first == id) {
            Waiter waiter = std::move(it->second);
            waiters_.erase(it);
            return waiter;
        }
    }
    return std::nullopt;
}

std::optional<WaitList::Waiter> WaitList::take_first() {
    if (waiters_.empty()) {
        return std::nullopt;
    }
    Waiter waiter = std::move(waiters_.front().second);
    waiters_.pop_front();
    return waiter;
}

std::vector<WaitList::Waiter> WaitList::take_all() {
    std::vector<Waiter> waiters;
    waiters.reserve(waiters_.size());
    for (auto& waiter : waiters_) {
        waiters.push_back(std::move(waiter.second));
    }
    waiters_.clear();
    return waiters;
}

void WaitList::complete(Waiter waiter, boost::system::error_code ec) {
    // Posting instead of calling inline keeps the handler off the caller's stack and out of any
    // lock the caller holds.
    boost::asio::post(waiter.executor, [handler = std::move(waiter.handler), ec]() mutable {
        std::move(handler)(ec);
    });
}

void WaitList::complete(std::vector<Waiter> waiters, boost::system::error_code ec) {
    for (auto& waiter : waiters) {
        complete(std::move(waiter), ec);
    }
}

void WaitList::wake_all(boost::system::error_code ec) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex);
        waiters = take_all();
    }
    complete(std::move(waiters), ec);
}

void CancelWaiter::operator()(boost::asio::cancellation_type_t type) const {
    // A slot that emits none asks for nothing.
    if (type == boost::asio::cancellation_type::none) {
        return;
    }
    auto list = list_.lock();
    if (!list) {
        return;
    }
    std::optional<WaitList::Waiter> waiter;
    {
        std::lock_guard lock(list->mutex);
        waiter = list->remove(id_);
    }
    // Only the side that actually removed the waiter completes it, so it is resumed exactly once.
    if (waiter) {
        WaitList::complete(std::move(*waiter), boost::asio::error::operation_aborted);
    }
}

}  // namespace varnelo::detail
