#include "runtime/unbounded_queue.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <random>
#include <thread>

#include "runtime/async_test_support.hpp"
#include "runtime/update_signal.hpp"

namespace varnelo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::run_task;

asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

struct Item {
    int sender;
    int sequence;
};

constexpr int SENDERS = 4;
constexpr int ITEMS_PER_SENDER = 10000;

// Sends from plain threads, as another task on another worker would, and
// drops every sender copy when done. Paced senders leave the queue empty now
// and then, so that sends also meet a receiver that is suspended.
std::vector<std::thread> start_senders(QueueSender<Item> sender, bool paced) {
    std::vector<std::thread> threads;
    for (int s = 0; s < SENDERS; ++s) {
        threads.emplace_back([sender, s, paced] {
            for (int i = 0; i < ITEMS_PER_SENDER; ++i) {
                ASSERT_TRUE(sender.send(Item{s, i}));
                if (paced && i % 4 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            }
        });
    }
    return threads;
}

// Every item arrives once, in each sender's order.
void expect_complete_and_ordered(const std::vector<Item>& received) {
    ASSERT_EQ(received.size(), std::size_t{SENDERS} * ITEMS_PER_SENDER);
    std::vector<int> next(SENDERS, 0);
    for (const Item& item : received) {
        ASSERT_EQ(item.sequence, next[item.sender]) << "sender " << item.sender;
        ++next[item.sender];
    }
}

TEST(UnboundedQueue, DeliversEveryItemInOrderThenReportsTheEnd) {
    auto received = run_task<std::vector<Item>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::vector<Item>> {
            auto [sender, receiver] = make_unbounded_queue<Item>(ex);
            auto threads = start_senders(std::move(sender), false);
            std::vector<Item> items;
            while (auto item = co_await receiver.receive()) {
                items.push_back(*item);
            }
            for (auto& thread : threads) {
                thread.join();
            }
            co_return items;
        },
        4);
    expect_complete_and_ordered(received);
}

TEST(UnboundedQueue, ItemsSentBeforeTheLastSenderLeftAreDrainedFirst) {
    auto received = run_task<std::vector<int>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::vector<int>> {
            auto [sender, receiver] = make_unbounded_queue<int>(ex);
            {
                QueueSender<int> copy = sender;
                EXPECT_TRUE(copy.send(1));
                EXPECT_TRUE(sender.send(2));
                auto gone = std::move(sender);
            }
            std::vector<int> items;
            while (auto item = co_await receiver.receive()) {
                items.push_back(*item);
            }
            // The end stays the end.
            EXPECT_FALSE(co_await receiver.receive());
            co_return items;
        });
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST(UnboundedQueue, SendFailsOnceTheReceiverIsGone) {
    asio::io_context io;
    auto [sender, receiver] = make_unbounded_queue<std::string>(io.get_executor());
    EXPECT_TRUE(sender.send("kept"));
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send("dropped"));
}

TEST(UnboundedQueue, CancelledReceiveTakesNothing) {
    auto outcome = run_task<std::optional<int>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::optional<int>> {
            auto [sender, receiver] = make_unbounded_queue<int>(ex);
            asio::steady_timer timer(ex, std::chrono::milliseconds(20));
            auto first = co_await (timer.async_wait(asio::use_awaitable) || receiver.receive());
            EXPECT_EQ(first.index(), 0u);
            sender.send(7);
            co_return co_await receiver.receive();
        });
    EXPECT_EQ(outcome, 7);
}

// The losing side of `||` is dropped even when it completed. Here the other
// branch is woken first and the item arrives right behind it, within one step
// of the strand: the receive must leave the item in the queue.
TEST(UnboundedQueue, ReceiveThatLosesTheRaceLeavesItsItem) {
    auto outcome = run_task<std::pair<std::size_t, std::optional<int>>>(
        [](asio::any_io_executor ex)
            -> asio::awaitable<std::pair<std::size_t, std::optional<int>>> {
            auto [sender, receiver] = make_unbounded_queue<int>(ex);
            UpdateSignal other(ex);
            std::optional<std::size_t> winner;
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    auto event = co_await (other.wait() || receiver.receive());
                    winner = event.index();
                },
                [](std::exception_ptr) {});
            for (int i = 0; i < 10; ++i) {
                co_await yield_once();
            }
            other.notify_all();
            sender.send(7);
            while (!winner) {
                co_await yield_once();
            }
            asio::steady_timer timer(ex, std::chrono::seconds(30));
            auto next = co_await (timer.async_wait(asio::use_awaitable) || receiver.receive());
            co_return std::pair{*winner, next.index() == 1 ? std::get<1>(next) : std::nullopt};
        });
    EXPECT_EQ(outcome.first, 0u);
    EXPECT_EQ(outcome.second, 7);
}

// The supervisor's main wait: a receive raced against other events, over and
// over, while senders on other threads keep sending. Timers expire at random
// moments around the sends; not one item may be lost or duplicated.
TEST(UnboundedQueue, RacedReceivesLoseNothing) {
    auto received = run_task<std::vector<Item>>(
        [](asio::any_io_executor ex) -> asio::awaitable<std::vector<Item>> {
            auto [sender, receiver] = make_unbounded_queue<Item>(ex);
            auto threads = start_senders(std::move(sender), true);
            std::minstd_rand random(42);
            std::uniform_int_distribution<int> delay_us(0, 50);
            std::vector<Item> items;
            int timeouts = 0;
            for (;;) {
                asio::steady_timer timer(ex, std::chrono::microseconds(delay_us(random)));
                auto event = co_await (timer.async_wait(asio::use_awaitable) || receiver.receive());
                if (event.index() == 0) {
                    ++timeouts;
                    continue;
                }
                auto& item = std::get<1>(event);
                if (!item) {
                    break;
                }
                items.push_back(*item);
            }
            for (auto& thread : threads) {
                thread.join();
            }
            EXPECT_GT(timeouts, 0) << "the race never went the other way";
            co_return items;
        },
        4);
    expect_complete_and_ordered(received);
}

}  // namespace
}  // namespace varnelo
