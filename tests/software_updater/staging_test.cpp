/*
 * Tests the staging helpers on a core file and a stage file in a TempDir. discard_staged_core
 * removes a stage and its partial download. activate_staged_core renames the stage over the core
 * and reports whether there was one. apply_staged_update does the same, and also moves or computes
 * the MD5 in the shared CoreRecord.
 */
#include "software_updater/staging.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "software_updater/core_paths.hpp"
#include "software_updater/run_task.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using boost::asio::awaitable;
using testing::run_task;

// Sets the mode after writing, so the tests can check that activation replaces it with 0755.
void write_file(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class Staging : public ::testing::Test {
  protected:
    testing::TempDir dir;
    CorePaths paths = core_paths(dir.path(), "x");
};

TEST_F(Staging, DiscardRemovesStageAndPartialAndToleratesAbsence) {
    write_file(paths.stage_file, "stage");
    write_file(partial_path(paths.stage_file), "part");
    discard_staged_core(paths.stage_file);
    EXPECT_FALSE(std::filesystem::exists(paths.stage_file));
    EXPECT_FALSE(std::filesystem::exists(partial_path(paths.stage_file)));
    // A second discard must pass with both files already gone.
    discard_staged_core(paths.stage_file);
}

TEST_F(Staging, NothingStagedChangesNothing) {
    write_file(paths.core_file, "old core", 0700);
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    ASSERT_TRUE(activated);
    // Success with false means nothing was staged; the core keeps its content and its mode.
    EXPECT_FALSE(*activated);
    EXPECT_EQ(testing::read_whole_file(paths.core_file), "old core");
    EXPECT_EQ(mode_of(paths.core_file), 0700u);
}

TEST_F(Staging, DirectoryAtTheStagePathIsNotAStagedCore) {
    // A directory at the stage path is ignored rather than moved over the core.
    std::filesystem::create_directory(paths.stage_file);
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    ASSERT_TRUE(activated);
    EXPECT_FALSE(*activated);
    EXPECT_TRUE(std::filesystem::is_directory(paths.stage_file));
    EXPECT_FALSE(std::filesystem::exists(paths.core_file));
}

TEST_F(Staging, ActivationWithoutCoreRenamesAndMakesExecutable) {
    write_file(paths.stage_file, "new core", 0644);
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    ASSERT_TRUE(activated);
    EXPECT_TRUE(*activated);
    EXPECT_FALSE(std::filesystem::exists(paths.stage_file));
    EXPECT_EQ(testing::read_whole_file(paths.core_file), "new core");
    // Activation sets 0755 whatever mode the stage had.
    EXPECT_EQ(mode_of(paths.core_file), 0755u);
}

TEST_F(Staging, ActivationReplacesTheCore) {
    write_file(paths.core_file, "old core", 0700);
    write_file(paths.stage_file, "new core", 0600);
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    ASSERT_TRUE(activated && *activated);
    EXPECT_EQ(testing::read_whole_file(paths.core_file), "new core");
    EXPECT_EQ(mode_of(paths.core_file), 0755u);
}

TEST_F(Staging, FailedRenameReportsTheCorePathAndKeepsTheStage) {
    // A non-empty directory at the core path makes the rename fail.
    std::filesystem::create_directories(paths.core_file / "busy");
    write_file(paths.stage_file, "new core");
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error().message(),
              "failed to activate staged core: " + paths.core_file.string());
    EXPECT_TRUE(activated.error().os_error());
    // The stage file is left as it was, so nothing is lost by the failure.
    EXPECT_EQ(testing::read_whole_file(paths.stage_file), "new core");
}

TEST_F(Staging, ApplyMovesTheStagedMd5ToTheCore) {
    write_file(paths.stage_file, "new core");
    run_task([&]() -> awaitable<void> {
        const auto record = co_await core_record_for(paths.core_file);
        // Neither value is the MD5 of the staged bytes, so matching core_md5 below proves apply
        // copies the staged MD5 instead of hashing.
        record->staged_md5 = "0123456789abcdef0123456789abcdef";
        record->core_md5 = "ffffffffffffffffffffffffffffffff";
        co_await apply_staged_update(dir.path(), "x");
        EXPECT_EQ(record->core_md5, "0123456789abcdef0123456789abcdef");
        EXPECT_FALSE(record->staged_md5);
    }());
    EXPECT_EQ(testing::read_whole_file(paths.core_file), "new core");
}

TEST_F(Staging, ApplyHashesTheCoreWhenTheStagedMd5IsUnknown) {
    write_file(paths.stage_file, "abc");
    run_task([&]() -> awaitable<void> {
        const auto record = co_await core_record_for(paths.core_file);
        co_await apply_staged_update(dir.path(), "x");
        // With no staged MD5 known, apply hashes the activated core.
        EXPECT_EQ(record->core_md5, "900150983cd24fb0d6963f7d28e17f72");
    }());
}

TEST_F(Staging, ApplyWithNothingStagedLeavesTheRecord) {
    write_file(paths.core_file, "core");
    run_task([&]() -> awaitable<void> {
        const auto record = co_await core_record_for(paths.core_file);
        record->core_md5 = "0123456789abcdef0123456789abcdef";
        co_await apply_staged_update(dir.path(), "x");
        // Nothing was staged, so the recorded core MD5 stays as set.
        EXPECT_EQ(record->core_md5, "0123456789abcdef0123456789abcdef");
    }());
}

}  // namespace
}  // namespace varnelo
