#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "runtime/wait_list.hpp"

namespace varnelo {

// Wakes every task waiting at the moment of the notify and stores nothing: a
// notify while nobody waits is lost. Thread-safe; share it through a
// shared_ptr.
class UpdateSignal {
  public:
    explicit UpdateSignal(boost::asio::any_io_executor executor);
    // Waiters still suspended are resumed with operation_aborted.
    ~UpdateSignal();
    UpdateSignal(const UpdateSignal&) = delete;
    UpdateSignal& operator=(const UpdateSignal&) = delete;

    void notify_all();

    // Completes at the next notify_all. Supports per-operation cancellation
    // (it then throws operation_aborted), so it can be raced with `||`.
    boost::asio::awaitable<void> wait();

  private:
    std::shared_ptr<detail::WaitList> waiters_;
};

}  // namespace varnelo
