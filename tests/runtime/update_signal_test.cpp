/*
 * Tests UpdateSignal, whose notify_all wakes the coroutines suspended in wait() at that moment. A
 * helper races a wait against a timer with the || operator, and the losing side is cancelled. The
 * tests check three things: one notify from a foreign thread wakes all sixteen waiters, a notify
 * with no waiter is not remembered, and a wait cancelled by losing a race leaves the signal able
 * to wake a later wait.
 */
#include "runtime/update_signal.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "runtime/async_test_support.hpp"

namespace varnelo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run_task;

// Waits for `signal`, giving up after `limit`; true when the signal came.
asio::awaitable<bool> signalled_within(UpdateSignal& signal, std::chrono::milliseconds limit) {
    // The timer is bound to the caller's own executor, so both branches of the race complete on
    // the same strand.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto event = co_await (signal.wait() || timer.async_wait(asio::use_awaitable));
    // Index 0 of the variant is the wait branch, so true means the signal won before the timer.
    co_return event.index() == 0;
}

// Posting to its own executor and awaiting that post lets the other handlers queued on the strand
// run before this coroutine continues.
asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(UpdateSignal, OneNotifyWakesEveryWaiter) {
    constexpr int WAITERS = 16;
    int woken = run_task<int>([](asio::any_io_executor ex) -> asio::awaitable<int> {
        // Shared ownership keeps the signal and both counters valid for the spawned waiters,
        // independently of this coroutine's frame.
        auto signal = std::make_shared<UpdateSignal>(ex);
        auto started = std::make_shared<std::atomic<int>>(0);
        auto woken = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < WAITERS; ++i) {
            asio::co_spawn(
                ex,
                [signal, started, woken]() -> asio::awaitable<void> {
                    ++*started;
                    co_await signal->wait();
                    ++*woken;
                },
                [](std::exception_ptr) {});
        }
        // Every waiter counts itself and suspends in one step of this strand,
        // so once all have counted, all are waiting.
        while (*started < WAITERS) {
            co_await yield_once();
        }
        // notify_all is called from a plain thread that is joined at once, so the wake-ups must be
        // delivered from outside the strand.
        std::thread([signal] { signal->notify_all(); }).join();
        // Polls every 10 ms for up to 3000 rounds, about 30 s, then reports however many waiters
        // woke.
        for (int i = 0; i < 3000 && *woken < WAITERS; ++i) {
            asio::steady_timer pause(ex, 10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return woken->load();
    });
    EXPECT_EQ(woken, WAITERS);
}

TEST(UpdateSignal, NotifyWithNobodyWaitingIsLost) {
    bool signalled = run_task<bool>([](asio::any_io_executor ex) -> asio::awaitable<bool> {
        UpdateSignal signal(ex);
        // Nobody is waiting yet, so this notify must not be stored for the wait that follows,
        // which then times out after 100 ms.
        signal.notify_all();
        co_return co_await signalled_within(signal, 100ms);
    });
    EXPECT_FALSE(signalled);
}

TEST(UpdateSignal, CancelledWaitLeavesTheSignalUsable) {
    auto outcome = run_task<std::pair<bool, bool>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::pair<bool, bool>> {
            auto signal = std::make_shared<UpdateSignal>(ex);
            // This wait loses to its 20 ms timer and is cancelled, so before is expected false.
            bool before = co_await signalled_within(*signal, 20ms);
            asio::co_spawn(
                ex,
                [signal]() -> asio::awaitable<void> {
                    // Notifies 50 ms later, after the second wait has begun, so only a wait
                    // registered after the cancellation can see it.
                    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
                    co_await timer.async_wait(asio::use_awaitable);
                    signal->notify_all();
                },
                [](std::exception_ptr) {});
            // 30 s is only a ceiling; on the expected path this returns after about 50 ms.
            bool after = co_await signalled_within(*signal, 30s);
            co_return std::pair{before, after};
        });
    EXPECT_FALSE(outcome.first);
    EXPECT_TRUE(outcome.second);
}

}  // namespace
}  // namespace varnelo
