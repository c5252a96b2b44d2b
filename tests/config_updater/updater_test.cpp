/*
 * Runs run_config_updater on a strand against the simulator, with a 100 ms poll, and checks what
 * it sends into an unbounded queue. It sends Changed only when the verified data differs from the
 * last data, and NotFound once before ending. The fixture spawns the task, watches for its end
 * through a promise, and reads messages with a time limit. Its destructor cancels the task and
 * waits for it, so a test must call start at most once.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "config_service_fixture.hpp"
#include "config_updater/updater.hpp"
#include "test_runtime.hpp"

namespace varnelo {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using testing::run_task;

constexpr auto fast_poll = std::chrono::milliseconds(100);

// The timer and the receive race, and the operation that loses is cancelled. The outer optional is
// empty on timeout. The inner one is empty when the queue closed, with no message.
boost::asio::awaitable<std::optional<std::optional<ConfigMessage>>> receive_within(
    QueueReceiver<ConfigMessage>& receiver, std::chrono::steady_clock::duration limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto result = co_await (timer.async_wait(boost::asio::use_awaitable) || receiver.receive());
    if (result.index() == 1) {
        co_return std::get<1>(std::move(result));
    }
    co_return std::nullopt;
}

// Runs the updater with a fast poll and takes what it sends.
class UpdaterTest : public testing::ConfigServiceTest {
  protected:
    // A fixture that never started has no task to stop.
    ~UpdaterTest() override {
        if (!started_) {
            return;
        }
        // The handler may run after this fixture is gone: it owns what it uses.
        boost::asio::post(strand_, [stop = stop_, done = done_] {
            if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                stop->emit(boost::asio::cancellation_type::all);
            }
        });
        // A task that ignores cancellation for 30 seconds cannot be waited out, so the test run is
        // abandoned.
        if (done_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            testing::abandon_test("the updater did not stop");
        }
    }

    void start(std::string last_data) {
        // The queue is tied to the same strand the task runs on.
        auto [sender, receiver] = make_unbounded_queue<ConfigMessage>(strand_);
        receiver_.emplace(std::move(receiver));
        started_ = true;
        // The completion handler gets the task's exception, or null when it returns normally, and
        // uses it to fulfil the promise. Binding stop_'s slot lets the destructor cancel the task.
        boost::asio::co_spawn(
            strand_,
            run_config_updater(settings_, std::string(config_id), identity_, std::move(last_data),
                               std::move(sender), fast_poll),
            boost::asio::bind_cancellation_slot(
                stop_->slot(), [promise = std::make_shared<std::promise<std::exception_ptr>>(
                                    std::move(done_promise_))](std::exception_ptr error) {
                    promise->set_value(error);
                }));
    }

    void expect_still_running() {
        // done_.get() is only reached when the assertion fails, and the future is ready by then,
        // so it does not block.
        ASSERT_EQ(done_.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << (done_.get() ? "the updater ended with an exception" : "the updater ended");
    }

    // Whether the task ended by itself, and without an exception.
    void expect_clean_end() {
        ASSERT_EQ(done_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_FALSE(done_.get()) << "the updater ended with an exception";
    }

    // The next message, or nothing when none came (bounded).
    std::optional<ConfigMessage> next_message(
        std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
        // Returns nothing on timeout. A closed queue fails the check and comes back as an empty
        // message.
        auto received = run_task(receive_within(*receiver_, limit));
        if (!received) {
            return std::nullopt;
        }
        EXPECT_TRUE(received->has_value()) << "the queue closed";
        return std::move(*received);
    }

    // After the service has seen `polls` more requests, whatever the fetches
    // before them sent is already in the queue.
    void expect_silence_for(std::size_t polls) {
        // If the service has not seen polls more requests within the wait, the assertion fails and
        // no silence is claimed.
        ASSERT_TRUE(wait_for_requests(config_requests().size() + polls));
        auto received = run_task(receive_within(*receiver_, std::chrono::milliseconds(50)));
        EXPECT_FALSE(received) << "unexpected message";
    }

    void expect_changed(std::string_view data) {
        auto message = next_message();
        ASSERT_TRUE(message) << "no message for " << data;
        auto* changed = std::get_if<ConfigMessage::Changed>(&message->value);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->data, data);
        // The envelope passed along is the raw signed text, so it contains the data string.
        EXPECT_NE(changed->envelope.find(data), std::string::npos);
    }

    boost::asio::strand<boost::asio::io_context::executor_type> strand_ =
        boost::asio::make_strand(testing::test_io_context());
    // Shared with the handler that stops the task at the end of a test.
    std::shared_ptr<boost::asio::cancellation_signal> stop_ =
        std::make_shared<boost::asio::cancellation_signal>();
    bool started_ = false;
    std::promise<std::exception_ptr> done_promise_;
    // This member is declared after done_promise_, so the future is taken before start moves the
    // promise into the handler.
    std::shared_future<std::exception_ptr> done_ = done_promise_.get_future().share();
    std::optional<QueueReceiver<ConfigMessage>> receiver_;
};

TEST_F(UpdaterTest, SendsChangedOnlyWhenDataDiffers) {
    sim_.publish_config(config_id, "A");
    // Starting with "A" as the last data means the first fetch of "A" is no change.
    start("A");
    // The same data as the initial load: nothing.
    expect_silence_for(3);

    sim_.publish_config(config_id, "B");
    expect_changed("B");
    expect_silence_for(3);

    // A new signature by another key over the same data: nothing.
    sim_.publish_config(config_id, "B", "k2");
    expect_silence_for(3);
    // Signing anew on every request without an ETag makes each poll return a different envelope.
    // The data is the same, so nothing is sent: only the data is compared.
    sim_.publish_config(config_id, "B", "k1", {{"resign_each_request", true}, {"etag", nullptr}});
    expect_silence_for(3);

    // Back to earlier data is a change again.
    sim_.publish_config(config_id, "A");
    expect_changed("A");
    expect_silence_for(2);
    expect_still_running();
}

TEST_F(UpdaterTest, FirstFetchIsAtOnceAndLaterOnesAreConditional) {
    // The simulator answers with the ETag "e1".
    sim_.publish_config(config_id, "A", "k1", {{"etag", "\"e1\""}});
    start("A");
    // The first fetch happens at once and sends no validators. Every later poll sends the ETag it
    // got.
    ASSERT_TRUE(wait_for_requests(3));
    auto requests = config_requests();
    const auto& first = requests[0].as_object().at("headers").as_object();
    EXPECT_FALSE(first.contains("if-none-match"));
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const auto& headers = requests[i].as_object().at("headers").as_object();
        ASSERT_TRUE(headers.contains("if-none-match")) << i;
        EXPECT_EQ(headers.at("if-none-match").as_string(), "\"e1\"");
    }
    EXPECT_FALSE(next_message(std::chrono::milliseconds(50)));
    expect_still_running();
}

TEST_F(UpdaterTest, ErrorsAreDroppedAndPollingGoesOn) {
    sim_.publish_config(config_id, "B");
    // The first two polls get a 503 and the third loses its body. That is four requests before "B"
    // gets through (2 + 1 + 1), with nothing sent for the failures.
    sim_.set_script({
        {{"path_prefix", config_path()}, {"status", 503}, {"times", 2}},
        {{"path_prefix", config_path()}, {"stall_seconds", 0}, {"drop_after_bytes", 5}},
    });
    start("A");
    expect_changed("B");
    EXPECT_GE(config_requests().size(), 4u);

    // A configuration whose signature fails to verify is dropped in silence, like any other fetch
    // error.
    sim_.publish_config(config_id, "C", "k1", {{"bad_signature", true}});
    expect_silence_for(3);
    sim_.publish_config(config_id, "C");
    expect_changed("C");
    expect_still_running();
}

TEST_F(UpdaterTest, NotFoundIsSentOnceAndEndsTheTask) {
    sim_.publish_config(config_id, "A");
    start("A");
    ASSERT_TRUE(wait_for_requests(2));
    sim_.withdraw_config(config_id);

    auto message = next_message();
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<ConfigMessage::NotFound>(message->value));
    // The task has ended and released the sender: the queue closes.
    auto closed = run_task(receive_within(*receiver_, std::chrono::seconds(60)));
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->has_value());
    expect_clean_end();

    const auto requests = config_requests().size();
    // Ten poll intervals with no new request show that polling has stopped.
    std::this_thread::sleep_for(fast_poll * 10);
    EXPECT_EQ(config_requests().size(), requests);
}

TEST_F(UpdaterTest, ClosedQueueDoesNotStopPolling) {
    sim_.publish_config(config_id, "A");
    start("A");
    // Dropping the receiver closes the queue. The task keeps polling, even though the change to
    // "B" can no longer be delivered.
    receiver_.reset();
    sim_.publish_config(config_id, "B");
    ASSERT_TRUE(wait_for_requests(config_requests().size() + 3));
    expect_still_running();
}

TEST(UpdaterSettings, PollsEveryTwoMinutes) {
    EXPECT_EQ(CONFIG_POLL_INTERVAL, std::chrono::seconds(120));
}

}  // namespace
}  // namespace varnelo
