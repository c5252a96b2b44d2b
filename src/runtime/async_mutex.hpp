#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "runtime/wait_list.hpp"

namespace varnelo {

// A lock for tasks: a task that finds it taken suspends (no worker thread
// blocks) and is served first come, first served. Thread-safe.
class AsyncMutex {
    struct State;

  public:
    // Holds the lock; unlocks when destroyed. It may outlive the AsyncMutex.
    class Guard {
      public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

      private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void unlock();
        std::shared_ptr<State> state_;
    };

    explicit AsyncMutex(boost::asio::any_io_executor executor);
    // Tasks still waiting are resumed with operation_aborted.
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Supports per-operation cancellation: a cancelled lock() throws
    // operation_aborted and holds nothing. A lock() that completes but whose
    // Guard is dropped (e.g. the losing side of `||`) unlocks again.
    boost::asio::awaitable<Guard> lock();

  private:
    std::shared_ptr<State> state_;
};

}  // namespace varnelo
