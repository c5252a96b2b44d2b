/*
 * Runs download_core against the vendor simulator, which serves published files over https,
 * applies scripted rules to requests and logs every request. Each download sends a HEAD and then a
 * GET. It writes the body to a partial file beside the stage file and resumes a leftover partial
 * file with a Range header. Only after the size and md5 checks does the stage file appear and the
 * partial file vanish. The tests cover fresh and resumed downloads, servers that refuse or ignore
 * ranges, bad statuses, the md5 and size checks, the ETag as md5 source, timeouts, console output
 * and two downloads of one stage.
 */
#include "software_updater/download_core.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <filesystem>
#include <fstream>

#include "software_updater/core_paths.hpp"
#include "software_updater/run_task.hpp"
#include "software_updater/sim_fixture.hpp"

namespace varnelo {
namespace {

using boost::asio::awaitable;
using testing::core_bytes;
using testing::MiB;
using testing::read_whole_file;
using testing::run_task;

class DownloadCore : public testing::WithVendorSim {
  protected:
    // Downloads the published "core" file to the fixture's stage path and waits for the result;
    // quiet is on unless a test asks otherwise.
    Result<void> download(std::optional<std::string> expected_md5 = std::nullopt,
                          bool quiet = true) {
        return run_task(
            download_core(settings, file_url("core"), stage, std::move(expected_md5), quiet));
    }

    void write_partial(std::string_view bytes) {
        std::ofstream(partial, std::ios::binary) << bytes;
    }

    // Keeps only the GETs to /files/, since every download also sends a HEAD there.
    std::vector<boost::json::object> gets() const {
        std::vector<boost::json::object> found;
        for (auto& request : requests("/files/")) {
            if (request.at("method").as_string() == "GET") {
                found.push_back(request);
            }
        }
        return found;
    }

    // Program name x; the partial file is the stage path with ".part" appended.
    std::filesystem::path stage = core_paths(data_dir.path(), "x").stage_file;
    std::filesystem::path partial = partial_path(stage);
};

TEST_F(DownloadCore, FreshDownloadStagesTheVerifiedFile) {
    const std::string content = core_bytes(3 * MiB + 17, 1);
    sim.publish_file("core", content);
    const auto done = download();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
    EXPECT_FALSE(std::filesystem::exists(partial));
    const auto all = requests("/files/");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].at("method").as_string(), "HEAD");
    EXPECT_EQ(all[1].at("method").as_string(), "GET");
    for (const auto& request : all) {
        EXPECT_EQ(request.at("host").as_string(),
                  "dl.varnelo.test:" + std::to_string(sim.https_port()));
        EXPECT_EQ(header(request, "user-agent"), "varnelo-launcher-4.0.4-cef2db86");
        // A fresh download sends no Range at all.
        EXPECT_FALSE(header(request, "range"));
    }
}

TEST_F(DownloadCore, CutAfterFiveMegabytesResumesWithARange) {
    const std::string content = core_bytes(8 * MiB + 3, 2);
    sim.publish_file("core", content);
    // The connection is cut once 5 MiB of body has gone out, leaving 5 × 1048576 = 5242880 bytes
    // in the partial file.
    sim.add_rule({{"method", "GET"}, {"path_prefix", "/files/"}, {"drop_after_bytes", 5 * MiB}});

    const auto cut = download();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "download failed");
    EXPECT_EQ(std::filesystem::file_size(partial), 5 * MiB);
    EXPECT_FALSE(std::filesystem::exists(stage));

    const auto resumed = download();
    ASSERT_TRUE(resumed) << resumed.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
    EXPECT_FALSE(std::filesystem::exists(partial));
    const auto all = gets();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(header(all[0], "range"));
    // The resume asks for everything from byte 5242880, the size of the partial file.
    EXPECT_EQ(header(all[1], "range"), "bytes=5242880-");
}

TEST_F(DownloadCore, CompletePartialFileMeets416AndStartsOver) {
    const std::string content = core_bytes(2 * MiB, 3);
    sim.publish_file("core", content);
    // The partial file already holds the whole 2 MiB, so the Range from byte 2097152 asks for
    // nothing. The 416 answer makes the download fetch again from the start without a range.
    write_partial(content);
    const auto done = download();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
    const auto all = gets();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(header(all[0], "range"), "bytes=2097152-");
    EXPECT_FALSE(header(all[1], "range"));
}

TEST_F(DownloadCore, IgnoredRangeStartsOver) {
    const std::string content = core_bytes(2 * MiB + 5, 4);
    sim.publish_file("core", content);
    write_partial(std::string(MiB, 'z'));
    // The server answers the ranged GET with the whole body, so the 1 MiB of 'z' must not be kept.
    // The download starts over with an unranged GET.
    sim.add_rule({{"method", "GET"}, {"path_prefix", "/files/"}, {"ignore_range", true}});
    const auto done = download();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
    const auto all = gets();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(header(all[0], "range"), "bytes=1048576-");
    EXPECT_FALSE(header(all[1], "range"));
}

TEST_F(DownloadCore, StatusOutsideSuccessNamesItsReason) {
    struct Case {
        int status;
        const char* message;
    };
    for (const Case& c :
         {Case{416, "download failed: unexpected http status 416 Range Not Satisfiable"},
          Case{404, "download failed: unexpected http status 404 Not Found"},
          Case{599, "download failed: unexpected http status 599 <unknown status code>"}}) {
        // Nothing is published here. Passing an md5 means no ETag is needed, as
        // MissingEtagFailsUnlessTheMd5IsKnown shows, so the failure comes from the forced GET
        // status. A status with no known reason phrase gets a placeholder text.
        sim.add_rule({{"method", "GET"}, {"path_prefix", "/files/"}, {"status", c.status}});
        const auto failed = download("0123456789abcdef0123456789abcdef");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), c.message);
    }
}

TEST_F(DownloadCore, WrongMd5LeavesNeitherStageNorPartial) {
    const std::string content = core_bytes(MiB + 1, 5);
    // publish_file returns the real md5, which the error message reports next to the expected one.
    const std::string md5 = sim.publish_file("core", content);
    write_partial(content.substr(0, 1000));
    const auto failed = download("0123456789abcdef0123456789abcdef");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "core md5 mismatch (expected md5=0123456789abcdef0123456789abcdef, got=" + md5 + ")");
    EXPECT_FALSE(std::filesystem::exists(stage));
    // A mismatch deletes the partial file too, so the next attempt cannot resume from bad bytes.
    EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(DownloadCore, OneByteShortOfAMegabyteIsRefusedAndKeptForResuming) {
    // The minimum is 1048576 bytes. A body one byte smaller is refused, but its partial file is
    // kept so a later run can resume it.
    sim.publish_file("core", core_bytes(MiB - 1, 6));
    const auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "downloaded core is too small (1048575 bytes, expected >= 1048576)");
    EXPECT_EQ(std::filesystem::file_size(partial), MiB - 1);
    EXPECT_FALSE(std::filesystem::exists(stage));
}

TEST_F(DownloadCore, ExactlyOneMegabyteIsEnough) {
    const std::string content = core_bytes(MiB, 7);
    sim.publish_file("core", content);
    const auto done = download();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
}

TEST_F(DownloadCore, ExpectedMd5ComesFromTheEtagInAnySpelling) {
    const std::string content = core_bytes(MiB + 100, 8);
    for (const char* style : {"weak", "upper", "weak_upper", "bare"}) {
        // Each style republishes the same content with its ETag spelled differently; every
        // spelling must still yield the md5 that checks the body.
        sim.publish_file("core", content, {{"etag_style", style}});
        const auto done = download();
        ASSERT_TRUE(done) << style << ": " << done.error().chain();
        EXPECT_EQ(read_whole_file(stage), content);
    }
}

TEST_F(DownloadCore, MissingEtagFailsUnlessTheMd5IsKnown) {
    const std::string content = core_bytes(MiB + 100, 9);
    const std::string md5 = sim.publish_file("core", content, {{"etag_style", "none"}});
    const auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "missing/invalid ETag for core");
    EXPECT_FALSE(std::filesystem::exists(stage));

    // A caller-supplied md5 takes the place of the missing ETag.
    const auto done = download(md5);
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
}

TEST_F(DownloadCore, StalledBodyRunsIntoTheTimeLimitAndKeepsItsBytes) {
    // The 2 s limit ends the 30 s stall long before the stall finishes.
    settings.download_timeout = std::chrono::seconds(2);
    const std::string content = core_bytes(2 * MiB, 10);
    sim.publish_file("core", content);
    write_partial(content.substr(0, 4096));
    sim.add_rule({{"method", "GET"}, {"path_prefix", "/files/"}, {"stall_seconds", 30}});
    const auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "download failed");
    // The partial file keeps the 4096 bytes it had; the timeout neither truncates nor deletes it.
    EXPECT_EQ(read_whole_file(partial), content.substr(0, 4096));
}

TEST_F(DownloadCore, AnnouncesItselfUnlessQuiet) {
    sim.publish_file("core", core_bytes(MiB, 11));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(download(std::nullopt, true));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(download(std::nullopt, false));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[info] core component missing, downloading\n"), std::string::npos) << out;
}

TEST_F(DownloadCore, TwoDownloadsForOneStageRunOneAfterTheOther) {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::string content = core_bytes(4 * MiB, 12);
    sim.publish_file("core", content);
    // The first body waits a moment, so the second download would overlap it
    // if nothing kept them apart.
    sim.add_rule({{"method", "GET"}, {"path_prefix", "/files/"}, {"stall_seconds", 1}});
    // The && operator starts both downloads together. The logged order HEAD, GET, HEAD, GET shows
    // the second began only after the first finished, and both must succeed on the same stage
    // path.
    const auto [first,
                second] = run_task([&]() -> awaitable<std::tuple<Result<void>, Result<void>>> {
        co_return co_await (download_core(settings, file_url("core"), stage, std::nullopt, true) &&
                            download_core(settings, file_url("core"), stage, std::nullopt, true));
    }());
    ASSERT_TRUE(first) << first.error().chain();
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_EQ(read_whole_file(stage), content);
    EXPECT_FALSE(std::filesystem::exists(partial));
    std::vector<std::string> methods;
    for (const auto& request : requests("/files/")) {
        methods.emplace_back(request.at("method").as_string());
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "GET", "HEAD", "GET"}));
}

}  // namespace
}  // namespace varnelo
