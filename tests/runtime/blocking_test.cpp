/*
 * Tests run_blocking from inside tasks started by run_task. The blocking function must run on a
 * thread other than the task's, and its value, void result or thrown exception must come back at
 * the co_await. The task must then resume on its strand. A loop of many short runtimes checks that
 * the io_context can be stopped and destroyed right after the task resumes.
 */
#include "runtime/blocking.hpp"

#include <gtest/gtest.h>
#include <boost/asio/strand.hpp>

#include <stdexcept>
#include <thread>

#include "base/result.hpp"
#include "runtime/async_test_support.hpp"

namespace varnelo {
namespace {

namespace asio = boost::asio;
using testing::run_task;

// The task's thread is recorded before the call and the work thread inside it, so the two ids can
// be compared after the await.
TEST(RunBlocking, RunsOffTheWorkersAndComesBackToTheTask) {
    struct Seen {
        std::thread::id work_thread;
        std::thread::id task_thread;
        bool back_on_strand = false;
        int value = 0;
    };
    auto seen = run_task<Seen>([](asio::any_io_executor ex) -> asio::awaitable<Seen> {
        Seen seen;
        seen.task_thread = std::this_thread::get_id();
        // The lambda holds seen by reference, which stays valid because the coroutine frame lives
        // on while it is suspended at this co_await.
        seen.value = co_await run_blocking([&seen] {
            seen.work_thread = std::this_thread::get_id();
            return 42;
        });
        // ex is the strand that run_task made, so target<> recovers its concrete strand type.
        // running_in_this_thread is true only if the coroutine resumed through that strand.
        seen.back_on_strand =
            ex.target<asio::strand<asio::io_context::executor_type>>()->running_in_this_thread();
        co_return seen;
    });
    EXPECT_EQ(seen.value, 42);
    EXPECT_NE(seen.work_thread, seen.task_thread);
    EXPECT_TRUE(seen.back_on_strand);
}

// One task covers three shapes: a Result value, a void function whose side effect must be visible
// after the await, and an exception that must be rethrown at the co_await.
TEST(RunBlocking, CarriesResultsVoidAndExceptions) {
    auto outcome = run_task<std::string>([](asio::any_io_executor) -> asio::awaitable<std::string> {
        Result<std::string> result =
            co_await run_blocking([] { return Result<std::string>(std::string("hashed")); });
        bool ran = false;
        co_await run_blocking([&ran] { ran = true; });
        EXPECT_TRUE(ran);
        try {
            // The explicit int return type gives the lambda a non-void result, and the throw must
            // surface here as the same runtime_error.
            co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
            ADD_FAILURE() << "the exception was lost";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk gone");
        }
        co_return *result;
    });
    EXPECT_EQ(outcome, "hashed");
}

// The runtime stops and is destroyed the moment its task ends; a pool thread
// that still held the task's executor then would touch freed memory (the
// sanitizer build reports it). Many short runtimes make that window show.
TEST(RunBlocking, RuntimeMayGoTheMomentTheTaskResumes) {
    // Each of the 300 rounds builds and tears down a fresh two-thread io_context, so a late touch
    // of a freed executor has many chances to appear.
    for (int round = 0; round < 300; ++round) {
        const int value = run_task<int>([](asio::any_io_executor) -> asio::awaitable<int> {
            co_return co_await run_blocking([] { return 7; });
        });
        ASSERT_EQ(value, 7) << "round " << round;
    }
}

}  // namespace
}  // namespace varnelo
