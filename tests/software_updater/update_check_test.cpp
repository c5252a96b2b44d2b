/*
 * Tests one update check cycle and the repeating task against the vendor simulator. A cycle sends
 * a HEAD probe for the published core, with validators built from the record. When the ETag names
 * a different MD5, it downloads the core into the stage file, records its MD5 and the
 * Last-Modified date, and wakes waiters on the UpdateSignal. check_signals and check_stays_silent
 * tell a cycle that signalled from one that did not. heads and gets count the probes and downloads
 * the simulator saw.
 */
#include "software_updater/update_check.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>

#include "software_updater/core_paths.hpp"
#include "software_updater/core_record.hpp"
#include "software_updater/run_task.hpp"
#include "software_updater/sim_fixture.hpp"

namespace varnelo {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using testing::config_id;
using testing::core_bytes;
using testing::MiB;
using testing::published_date;
using testing::read_whole_file;
using testing::run_task;

awaitable<void> sleep_for(std::chrono::steady_clock::duration span) {
    // The timer runs on the calling coroutine's executor, and cancelling the surrounding operator
    // cancels the wait.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, span);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Holding the shared pointer keeps the signal alive in this frame for as long as the wait lasts.
awaitable<void> wait_for(std::shared_ptr<UpdateSignal> signal) {
    co_await signal->wait();
}

class UpdateCheck : public testing::WithVendorSim {
  protected:
    UpdateCheck() { sim.publish_software(config_id, sim.url("/files/core", "dl.varnelo.test")); }

    std::string publish(const std::string& content, boost::json::object meta = {}) {
        meta["last_modified"] = published_date;
        return sim.publish_file("core", content, meta);
    }

    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    awaitable<void> check(UpdateSignal& signal) {
        return check_for_update_once(settings, data_dir.path(), "x", config_id, identity, signal,
                                     true);
    }

    // One cycle, with a waiter on the update signal beside it. A cycle that
    // signals is awaited to its end together with the waiter's wake-up.
    bool check_signals() {
        return run_task([this]() -> awaitable<bool> {
            auto signal = std::make_shared<UpdateSignal>(co_await boost::asio::this_coro::executor);
            // Index 0 means the waiter woke and the cycle ended before 60 seconds; if the cycle
            // never signals, the sleep wins with index 1.
            const auto outcome = co_await ((wait_for(signal) && check(*signal)) ||
                                           sleep_for(std::chrono::seconds(60)));
            co_return outcome.index() == 0;
        }());
    }

    // One cycle that must not signal: it ends while the waiter still waits.
    bool check_stays_silent() {
        return run_task([this]() -> awaitable<bool> {
            auto signal = std::make_shared<UpdateSignal>(co_await boost::asio::this_coro::executor);
            // There is no timeout here: index 1 means the cycle finished while the waiter was
            // still waiting, and a woken waiter would win with index 0.
            const auto outcome = co_await (wait_for(signal) || check(*signal));
            co_return outcome.index() == 1;
        }());
    }

    std::shared_ptr<CoreRecord> record() { return run_task(core_record_for(paths.core_file)); }

    std::vector<boost::json::object> heads() const {
        std::vector<boost::json::object> found;
        for (auto& request : requests("/files/")) {
            if (request.at("method").as_string() == "HEAD") {
                found.push_back(request);
            }
        }
        return found;
    }

    // Every file request that is not a HEAD counts as a download.
    std::size_t gets() const { return requests("/files/").size() - heads().size(); }

    CorePaths paths = core_paths(data_dir.path(), "x");
};

TEST_F(UpdateCheck, CurrentCoreIsLeftAloneQuietly) {
    const std::string content = core_bytes(MiB, 1);
    const std::string md5 = publish(content);
    write_file(paths.core_file, content);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(check_stays_silent());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto sent = heads();
    ASSERT_EQ(sent.size(), 1u);
    // The core's MD5, quoted, is offered as the ETag to match.
    EXPECT_EQ(header(sent[0], "if-none-match"), "\"" + md5 + "\"");
    // Nothing has told this process a Last-Modified value yet.
    EXPECT_FALSE(header(sent[0], "if-modified-since"));
    EXPECT_EQ(gets(), 0u);
    EXPECT_EQ(record()->core_md5, md5);
    EXPECT_EQ(record()->last_modified, published_date);
}

TEST_F(UpdateCheck, MatchingEtagFromAHostThatIgnoresValidators) {
    const std::string content = core_bytes(MiB, 2);
    std::string md5 = publish(content);
    write_file(paths.core_file, content);
    // An uppercase weak ETag must still match the lowercase MD5 of the core.
    for (auto& c : md5) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // This host answers 200 whatever the request's validators say, so only the ETag comparison can
    // avoid a download.
    sim.add_rule({{"method", "HEAD"},
                  {"path_prefix", "/files/"},
                  {"status", 200},
                  {"headers", {{"etag", "W/\"" + md5 + "\""}}}});
    EXPECT_TRUE(check_stays_silent());
    EXPECT_EQ(gets(), 0u);
    EXPECT_FALSE(std::filesystem::exists(paths.stage_file));
}

TEST_F(UpdateCheck, NewCoreIsStagedAndSignalledOnce) {
    write_file(paths.core_file, core_bytes(MiB, 3));
    const std::string fresh = core_bytes(MiB + 5, 4);
    const std::string md5 = publish(fresh);
    EXPECT_TRUE(check_signals());
    EXPECT_EQ(read_whole_file(paths.stage_file), fresh);
    // The core itself stays as it was; the new bytes wait in the stage.
    EXPECT_EQ(read_whole_file(paths.core_file), core_bytes(MiB, 3));
    EXPECT_EQ(record()->staged_md5, md5);
    EXPECT_EQ(record()->last_modified, published_date);

    // The next cycle finds the published core already staged.
    EXPECT_TRUE(check_stays_silent());
    // This is still the one download from the first cycle: the second cycle sent If-Modified-Since
    // and fetched nothing.
    EXPECT_EQ(gets(), 1u);
    const auto sent = heads();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(header(sent.back(), "if-modified-since"), published_date);
}

TEST_F(UpdateCheck, StageFromBeforeARestartIsRecognised) {
    write_file(paths.core_file, core_bytes(MiB, 5));
    const std::string fresh = core_bytes(MiB, 6);
    publish(fresh);
    // A stage matching the published core, as an earlier process would leave it, is kept and not
    // fetched again.
    write_file(paths.stage_file, fresh);
    EXPECT_TRUE(check_stays_silent());
    EXPECT_EQ(gets(), 0u);
    EXPECT_EQ(read_whole_file(paths.stage_file), fresh);
}

TEST_F(UpdateCheck, UnusableEtagDiscardsTheStage) {
    write_file(paths.core_file, core_bytes(MiB, 7));
    for (const boost::json::object& meta :
         {boost::json::object{{"etag_style", "none"}}, boost::json::object{{"etag", "\"xyz\""}}}) {
        publish(core_bytes(MiB, 8), meta);
        write_file(paths.stage_file, "old stage");
        write_file(partial_path(paths.stage_file), "old part");
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(check_stays_silent());
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "[warn] update information invalid, skipping\n"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(paths.stage_file));
        EXPECT_FALSE(std::filesystem::exists(partial_path(paths.stage_file)));
    }
    EXPECT_EQ(gets(), 0u);
}

TEST_F(UpdateCheck, FailuresWarnAndRetryLater) {
    write_file(paths.core_file, core_bytes(MiB, 9));
    // Nothing published at the download URL: the probe gets a 404.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(check_stays_silent());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[warn] error checking for updates, will retry later\n"),
              std::string::npos);

    // Without a software URL, the resolution itself fails, with the same warning.
    sim.withdraw_software(config_id);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(check_stays_silent());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[warn] error checking for updates, will retry later\n"),
              std::string::npos);
}

TEST_F(UpdateCheck, TaskChecksAtOnceAndAgainAfterTheInterval) {
    write_file(paths.core_file, core_bytes(MiB, 10));
    // A one-second interval lets the second check follow quickly.
    settings.update_check_interval = std::chrono::seconds(1);
    const std::string first = core_bytes(MiB, 11);
    const std::string second = core_bytes(MiB, 12);
    publish(first);
    std::string staged_after_first;
    run_task([&]() -> awaitable<void> {
        auto signal = std::make_shared<UpdateSignal>(co_await boost::asio::this_coro::executor);
        // Waits for the first signal, reads what it staged, publishes a different core and waits
        // for the signal of a later cycle.
        auto scenario = [&]() -> awaitable<void> {
            co_await signal->wait();
            staged_after_first = read_whole_file(paths.stage_file);
            publish(second);
            co_await signal->wait();
        };
        // The scenario ends first once both signals arrive, which cancels the check loop; the
        // 90-second sleep bounds the test if they never do.
        co_await (scenario() ||
                  run_update_checks(settings, data_dir.path(), "x", std::string(config_id),
                                    identity, signal, true) ||
                  sleep_for(std::chrono::seconds(90)));
    }());
    EXPECT_EQ(staged_after_first, first);
    EXPECT_EQ(read_whole_file(paths.stage_file), second);
}

}  // namespace
}  // namespace varnelo
