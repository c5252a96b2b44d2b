/*
 * Tests prepare_core, which makes sure a core binary exists under the data directory. A core
 * already present is used without network traffic, a staged core is activated first, and a missing
 * core is downloaded in full from the vendor simulator. The fixture publishes the software URL
 * once. record() reads the CoreRecord for the core path, and the tests check its MD5s and
 * Last-Modified value after each run.
 */
#include "software_updater/prepare_core.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <fstream>

#include "software_updater/core_paths.hpp"
#include "software_updater/core_record.hpp"
#include "software_updater/file_md5.hpp"
#include "software_updater/run_task.hpp"
#include "software_updater/sim_fixture.hpp"
#include "software_updater/update_check.hpp"

namespace varnelo {
namespace {

using boost::asio::awaitable;
using testing::config_id;
using testing::core_bytes;
using testing::MiB;
using testing::published_date;
using testing::read_whole_file;
using testing::run_task;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the permission and special bits; if stat fails, the zeroed struct yields 0, which
    // fails any mode check.
    return info.st_mode & 07777;
}

class PrepareCore : public testing::WithVendorSim {
  protected:
    PrepareCore() { sim.publish_software(config_id, sim.url("/files/core", "dl.varnelo.test")); }

    std::string publish(const std::string& content) {
        return sim.publish_file("core", content, {{"last_modified", published_date}});
    }

    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    awaitable<Result<std::filesystem::path>> prepare() {
        return prepare_core(settings, data_dir.path(), "x", config_id, identity, true);
    }

    // Each call runs on a fresh io_context, yet changes made through the returned pointer are seen
    // by later prepare_core calls, as the Last-Modified test relies on.
    std::shared_ptr<CoreRecord> record() { return run_task(core_record_for(paths.core_file)); }

    CorePaths paths = core_paths(data_dir.path(), "x");
};

TEST_F(PrepareCore, PresentCoreNeedsNoNetwork) {
    write_file(paths.core_file, "abc");
    const auto prepared = run_task(prepare());
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(*prepared, paths.core_file);
    // No request at all: not even the software URL is resolved when the core is present.
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(record()->core_md5, "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(PrepareCore, StagedCoreIsActivatedWithoutNetwork) {
    write_file(paths.core_file, "old");
    write_file(paths.stage_file, "abc");
    const auto prepared = run_task(prepare());
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(read_whole_file(paths.core_file), "abc");
    EXPECT_FALSE(std::filesystem::exists(paths.stage_file));
    EXPECT_EQ(mode_of(paths.core_file), 0755u);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(record()->core_md5, "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(PrepareCore, MissingCoreIsDownloadedFromTheStart) {
    const std::string content = core_bytes(2 * MiB, 1);
    const std::string md5 = publish(content);
    // A partial download of the first MiB is left beside the stage; the download below must not
    // resume from it.
    write_file(partial_path(paths.stage_file), content.substr(0, MiB));
    const auto prepared = run_task(prepare());
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(read_whole_file(paths.core_file), content);
    EXPECT_EQ(mode_of(paths.core_file), 0755u);
    EXPECT_FALSE(std::filesystem::exists(paths.stage_file));
    EXPECT_FALSE(std::filesystem::exists(partial_path(paths.stage_file)));
    // No file request may carry a Range header, which shows the download started from byte zero.
    for (const auto& request : requests("/files/")) {
        EXPECT_FALSE(header(request, "range"));
    }
    const auto fields = record();
    EXPECT_EQ(fields->core_md5, md5);
    EXPECT_FALSE(fields->staged_md5);
    EXPECT_EQ(fields->last_modified, published_date);
}

TEST_F(PrepareCore, MissingCoreIsDownloadedEvenWhenTheProbeSaysUnchanged) {
    const std::string content = core_bytes(MiB, 2);
    publish(content);
    // Recording the published date makes the probe send If-Modified-Since and get an unchanged
    // answer, which must not stop the download of a missing core.
    record()->last_modified = published_date;
    const auto prepared = run_task(prepare());
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(read_whole_file(paths.core_file), content);
    const auto probes = requests("/files/");
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(header(probes.front(), "if-modified-since"), published_date);
}

TEST_F(PrepareCore, FailuresAreReported) {
    sim.withdraw_software(config_id);
    auto prepared = run_task(prepare());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "resolve software url failed");

    // The URL is published again but has no file behind it, so the download gets a 404 and leaves
    // no core behind.
    sim.publish_software(config_id, sim.url("/files/core", "dl.varnelo.test"));
    prepared = run_task(prepare());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "software download url not found (404)");
    EXPECT_FALSE(std::filesystem::exists(paths.core_file));
}

// The supervisor prepares a missing core while the update check runs: the
// two downloads take turns and every MD5 in the record describes its file.
TEST_F(PrepareCore, RecordStaysConsistentBesideAnUpdateCheck) {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::string content = core_bytes(3 * MiB, 3);
    const std::string md5 = publish(content);
    // The lambda is called at once to make the task; && waits for both coroutines and yields
    // prepare's result, as the update check returns nothing.
    const auto prepared = run_task([&]() -> awaitable<Result<std::filesystem::path>> {
        UpdateSignal signal(co_await boost::asio::this_coro::executor);
        auto path =
            co_await (prepare() && check_for_update_once(settings, data_dir.path(), "x", config_id,
                                                         identity, signal, true));
        co_return path;
    }());
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(read_whole_file(paths.core_file), content);
    const auto fields = record();
    EXPECT_EQ(fields->core_md5, md5);
    // Whether the check also staged the file depends on how the two interleave; if it did, its MD5
    // must match the stage file's contents.
    if (fields->staged_md5) {
        EXPECT_EQ(*fields->staged_md5, md5);
        EXPECT_EQ(read_whole_file(paths.stage_file), content);
    }
}

}  // namespace
}  // namespace varnelo
