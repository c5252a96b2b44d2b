#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/wait_list.hpp"

namespace varnelo {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue(
    boost::asio::any_io_executor executor);

namespace detail {

template <class T>
struct QueueState {
    explicit QueueState(boost::asio::any_io_executor executor) : waiters(std::move(executor)) {}
    WaitList waiters;
    // Guarded by waiters.mutex.
    std::deque<T> items;
    bool senders_gone = false;
    bool receiver_gone = false;
};

// Shared by every copy of one sender; its end is the end of all senders.
template <class T>
class QueueSenders {
  public:
    explicit QueueSenders(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
    QueueSenders(const QueueSenders&) = delete;
    QueueSenders& operator=(const QueueSenders&) = delete;
    ~QueueSenders() {
        {
            std::lock_guard lock(state_->waiters.mutex);
            state_->senders_gone = true;
        }
        state_->waiters.wake_all({});
    }
    const std::shared_ptr<QueueState<T>>& state() const { return state_; }

  private:
    std::shared_ptr<QueueState<T>> state_;
};

}  // namespace detail

// The sending side of an unbounded first-in first-out queue. Copies send into
// the same queue; the receiver learns that the queue closed once the last copy
// is gone.
template <class T>
class QueueSender {
  public:
    // Never waits. False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!senders_) {
            return false;
        }
        auto& state = senders_->state();
        std::vector<detail::WaitList::Waiter> waiters;
        {
            std::lock_guard lock(state->waiters.mutex);
            if (state->receiver_gone) {
                return false;
            }
            state->items.push_back(std::move(value));
            waiters = state->waiters.take_all();
        }
        detail::WaitList::complete(std::move(waiters), {});
        return true;
    }

  private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_unbounded_queue(
        boost::asio::any_io_executor executor);
    explicit QueueSender(std::shared_ptr<detail::QueueSenders<T>> senders)
        : senders_(std::move(senders)) {}
    std::shared_ptr<detail::QueueSenders<T>> senders_;
};

// The receiving side: one task takes the values in the order they were sent.
template <class T>
class QueueReceiver {
  public:
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() { close(); }

    // The next value; nullopt once every sender is gone and the queue is
    // drained. Supports per-operation cancellation (it then throws
    // operation_aborted) and takes a value out of the queue only when it is
    // resumed uncancelled, so a value is never taken by a wait that was
    // cancelled. Racing it with `||` from a task on a strand, with receive()
    // as an operand of the outermost `||` (`a || b || receiver.receive()`),
    // never drops a value: the value is taken and the race decided in one
    // step of the strand. A value taken inside a nested `||` can still be
    // discarded by an outer one that another branch won meanwhile.
    boost::asio::awaitable<std::optional<T>> receive() {
        std::shared_ptr<detail::QueueState<T>> state = state_;
        std::shared_ptr<detail::WaitList> waiters(state, &state->waiters);
        for (;;) {
            co_await detail::suspend_until(
                waiters, [&state] { return !state->items.empty() || state->senders_gone; });
            auto cancellation = co_await boost::asio::this_coro::cancellation_state;
            if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            }
            std::optional<T> value;
            {
                std::lock_guard lock(state->waiters.mutex);
                if (!state->items.empty()) {
                    value.emplace(std::move(state->items.front()));
                    state->items.pop_front();
                } else if (!state->senders_gone) {
                    continue;
                }
            }
            co_return value;
        }
    }

  private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_unbounded_queue(
        boost::asio::any_io_executor executor);
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state)
        : state_(std::move(state)) {}

    void close() {
        if (!state_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->waiters.mutex);
            state_->receiver_gone = true;
            dropped.swap(state_->items);
        }
        state_->waiters.wake_all(boost::asio::error::operation_aborted);
        state_.reset();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// Waits complete on the executor of the waiting task; `executor` serves where
// a waiter brings none of its own.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue(
    boost::asio::any_io_executor executor) {
    auto state = std::make_shared<detail::QueueState<T>>(std::move(executor));
    return {QueueSender<T>(std::make_shared<detail::QueueSenders<T>>(state)),
            QueueReceiver<T>(state)};
}

}  // namespace varnelo
