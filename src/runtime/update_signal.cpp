/*
 * Implements UpdateSignal on a shared WaitList: notify_all and the destructor resume whoever is
 * queued at that moment.
 */
#include "runtime/update_signal.hpp"

#include <boost/asio/error.hpp>

namespace varnelo {

UpdateSignal::UpdateSignal(boost::asio::any_io_executor executor)
    : waiters_(std::make_shared<detail::WaitList>(std::move(executor))) {}

UpdateSignal::~UpdateSignal() {
    waiters_->wake_all(boost::asio::error::operation_aborted);
}

void UpdateSignal::notify_all() {
    waiters_->wake_all({});
}

boost::asio::awaitable<void> UpdateSignal::wait() {
    // The predicate is always false, so every wait queues and ends only at a later wake_all or by
    // cancellation.
    co_await detail::suspend_until(waiters_, [] { return false; });
}

}  // namespace varnelo
