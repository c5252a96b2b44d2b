/*
 * Tests AsyncMutex, a coroutine lock whose awaited lock() yields a guard that releases it when
 * destroyed. The tests cover exclusion across worker threads, waiters served in arrival order, a
 * lock cancelled by losing a race to a timer, and a guard that outlives its mutex. Each test
 * drives one coroutine through run_task, which is given a coroutine function of an executor.
 */
#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>

#include "runtime/async_test_support.hpp"

namespace varnelo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::run_task;

// Posting to its own executor and resuming lets other queued handlers run first, without any time
// passing.
asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Waits up to `limit` for the lock; true when it was taken (and released).
asio::awaitable<bool> locked_within(AsyncMutex& mutex, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto event = co_await (mutex.lock() || timer.async_wait(asio::use_awaitable));
    co_return event.index() == 0;
}

// Many tasks on their own strands (so on both workers at once) each increment a
// plain counter inside the lock, with suspensions in the middle.
TEST(AsyncMutex, ExcludesTasksOnManyThreads) {
    constexpr int TASKS = 8;
    constexpr int ROUNDS = 500;
    struct Shared {
        int counter = 0;
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false};
        std::atomic<int> finished{0};
    };
    auto shared = run_task<std::shared_ptr<Shared>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::shared_ptr<Shared>> {
            auto mutex = std::make_shared<AsyncMutex>(ex);
            auto shared = std::make_shared<Shared>();
            // Recovers the io_context so each task gets its own strand on it; the tasks can then
            // run on different worker threads at the same time.
            auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
            for (int t = 0; t < TASKS; ++t) {
                asio::co_spawn(
                    asio::make_strand(io),
                    [mutex, shared]() -> asio::awaitable<void> {
                        for (int r = 0; r < ROUNDS; ++r) {
                            // The counter is read, the task yields while holding the lock, and
                            // then it writes. Without exclusion, another task would interleave,
                            // increments would be lost, and the final count would fall below 4000.
                            auto guard = co_await mutex->lock();
                            // inside counts current holders; it is atomic because the holders may
                            // be on different threads.
                            if (++shared->inside != 1) {
                                shared->overlap = true;
                            }
                            int value = shared->counter;
                            co_await yield_once();
                            shared->counter = value + 1;
                            --shared->inside;
                        }
                        ++shared->finished;
                    },
                    [](std::exception_ptr) {});
            }
            // Spawned tasks are not awaited, so the driver polls every 5 ms. A task that failed
            // would never reach finished, and run_task's limit would end the process.
            while (shared->finished < TASKS) {
                asio::steady_timer pause(ex, 5ms);
                co_await pause.async_wait(asio::use_awaitable);
            }
            co_return shared;
        },
        4);
    EXPECT_FALSE(shared->overlap);
    EXPECT_EQ(shared->counter, TASKS * ROUNDS);
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
    auto order = run_task<std::vector<int>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::vector<int>> {
            auto mutex = std::make_shared<AsyncMutex>(ex);
            auto order = std::make_shared<std::vector<int>>();
            // The driver holds the lock so that every waiter has to queue.
            auto held = co_await mutex->lock();
            // Waiters are spawned on the driver's own executor, so none starts until the driver
            // suspends. They then run, and call lock(), in spawn order.
            for (int i = 0; i < 10; ++i) {
                // Each waiter queues up within this strand step, in turn.
                asio::co_spawn(
                    ex,
                    [mutex, order, i]() -> asio::awaitable<void> {
                        auto guard = co_await mutex->lock();
                        order->push_back(i);
                    },
                    [](std::exception_ptr) {});
            }
            { auto release = std::move(held); }
            while (order->size() < 10) {
                co_await yield_once();
            }
            co_return *order;
        });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(AsyncMutex, CancelledLockHoldsNothing) {
    auto outcome = run_task<std::pair<bool, bool>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::pair<bool, bool>> {
            AsyncMutex mutex(ex);
            // The guard is wrapped in an optional so it can be released at a chosen moment with
            // reset().
            std::optional<AsyncMutex::Guard> held(co_await mutex.lock());
            // While the lock is held, the 20 ms timer wins, and the cancelled attempt must not
            // take the lock later.
            bool while_held = co_await locked_within(mutex, 20ms);
            held.reset();
            // After the release the lock is free, so it is taken long before the generous 30 s
            // limit.
            bool after = co_await locked_within(mutex, 30s);
            co_return std::pair{while_held, after};
        });
    EXPECT_FALSE(outcome.first);
    EXPECT_TRUE(outcome.second);
}

// Races lock() against zero-length timers while another task keeps taking and
// releasing the lock: whichever way each race goes, the lock must end up free.
TEST(AsyncMutex, RacedLocksLeakNothing) {
    bool free_at_end = run_task<bool>([](asio::any_io_executor ex) -> asio::awaitable<bool> {
        auto mutex = std::make_shared<AsyncMutex>(ex);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
        auto churn_done = std::make_shared<std::atomic<bool>>(false);
        asio::co_spawn(
            asio::make_strand(io),
            [mutex, stop, churn_done]() -> asio::awaitable<void> {
                while (!*stop) {
                    auto guard = co_await mutex->lock();
                    co_await yield_once();
                }
                *churn_done = true;
            },
            [](std::exception_ptr) {});
        // Timer lengths cycle from 0 to 19 microseconds, so races go both ways while the churn
        // task keeps the lock contended.
        for (int i = 0; i < 2000; ++i) {
            asio::steady_timer timer(ex, std::chrono::microseconds(i % 20));
            co_await (mutex->lock() || timer.async_wait(asio::use_awaitable));
        }
        *stop = true;
        // Waiting for the churn task to exit ensures its guard is released before the final check.
        while (!*churn_done) {
            co_await yield_once();
        }
        co_return co_await locked_within(*mutex, 30s);
    });
    EXPECT_TRUE(free_at_end);
}

TEST(AsyncMutex, GuardMayOutliveTheMutex) {
    run_task<bool>([](asio::any_io_executor ex) -> asio::awaitable<bool> {
        auto mutex = std::make_unique<AsyncMutex>(ex);
        // The guard is destroyed when the coroutine ends, after the mutex is gone; the test passes
        // if that destruction does no harm.
        auto guard = co_await mutex->lock();
        mutex.reset();
        co_return true;
    });
}

}  // namespace
}  // namespace varnelo
