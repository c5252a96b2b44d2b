/*
 * Checks the per-path CoreRecord registry and its field helpers. core_record_for hands out one
 * shared record per path, even to two first requests running at once. Fields are optional values
 * guarded by the record's asynchronous mutex, and are written either under that lock or through
 * copy_field, fill_field and take_field. A record filled under one path is seen by later requests
 * for it, so each test uses its own path.
 */
#include "software_updater/core_record.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "software_updater/run_task.hpp"

namespace varnelo {
namespace {

using boost::asio::awaitable;
using testing::run_task;

TEST(CoreRecordFor, OnePathOneRecord) {
    run_task([]() -> awaitable<void> {
        const auto first = co_await core_record_for("/records-test/a/x-core");
        const auto again = co_await core_record_for("/records-test/a/x-core");
        const auto other = co_await core_record_for("/records-test/b/x-core");
        EXPECT_EQ(first, again);
        EXPECT_NE(first, other);
        // A new record starts with every field empty.
        EXPECT_FALSE(first->core_md5 || first->staged_md5 || first->last_modified);
        {
            // A direct write holds the record's mutex for the whole block.
            const auto guard = co_await first->mutex.lock();
            first->core_md5 = "0123456789abcdef0123456789abcdef";
        }
        EXPECT_EQ(co_await copy_field(*again, &CoreRecord::core_md5),
                  "0123456789abcdef0123456789abcdef");
        EXPECT_FALSE(co_await copy_field(*other, &CoreRecord::core_md5));
    }());
}

TEST(CoreRecordFor, ConcurrentFirstRequestsShareTheRecord) {
    using namespace boost::asio::experimental::awaitable_operators;
    run_task([]() -> awaitable<void> {
        // The && operator runs both requests concurrently, so both may find the path unrecorded;
        // they must still receive the same record.
        const auto [a, b] = co_await (core_record_for("/records-test/c/x-core") &&
                                      core_record_for("/records-test/c/x-core"));
        EXPECT_EQ(a, b);
    }());
}

TEST(CoreRecordFields, FillKeepsAnEarlierValueAndTakeEmpties) {
    run_task([]() -> awaitable<void> {
        const auto record = co_await core_record_for("/records-test/d/x-core");
        // fill_field writes only into an empty field, so "second" is dropped. take_field returns
        // the value and empties the field, which lets "third" in.
        co_await fill_field(*record, &CoreRecord::staged_md5, "first");
        co_await fill_field(*record, &CoreRecord::staged_md5, "second");
        EXPECT_EQ(co_await copy_field(*record, &CoreRecord::staged_md5), "first");
        EXPECT_EQ(co_await take_field(*record, &CoreRecord::staged_md5), "first");
        EXPECT_FALSE(co_await copy_field(*record, &CoreRecord::staged_md5));
        co_await fill_field(*record, &CoreRecord::staged_md5, "third");
        EXPECT_EQ(co_await copy_field(*record, &CoreRecord::staged_md5), "third");
    }());
}

}  // namespace
}  // namespace varnelo
