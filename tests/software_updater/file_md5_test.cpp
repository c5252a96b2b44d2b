/*
 * Checks file_md5 against fixed digests for empty and three-byte files, against the md5sum tool
 * for a file of a little over 3 MiB, and for the message and OS error it returns when the path is
 * missing or is a directory. Each test writes into its own TempDir and runs the coroutine to its
 * end with run_task.
 */
#include "software_updater/file_md5.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "software_updater/run_task.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using testing::run_task;

void write_file(const std::filesystem::path& path, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is hashed.
    std::ofstream(path, std::ios::binary) << content;
}

// What coreutils says, so the digest is checked against an independent one.
std::string md5sum_of(const std::filesystem::path& path) {
    const std::string command = "md5sum '" + path.string() + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char line[64] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    // md5sum prints the 32 hex digits before the file name, so the first 32 characters are the
    // digest; after a failed run the empty result makes the comparison fail.
    return std::string(line, 32);
}

TEST(FileMd5, EmptyFile) {
    testing::TempDir dir;
    write_file(dir.path() / "empty", "");
    const auto md5 = run_task(file_md5(dir.path() / "empty"));
    ASSERT_TRUE(md5) << md5.error().chain();
    EXPECT_EQ(*md5, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FileMd5, ShortFile) {
    testing::TempDir dir;
    write_file(dir.path() / "abc", "abc");
    const auto md5 = run_task(file_md5(dir.path() / "abc"));
    ASSERT_TRUE(md5) << md5.error().chain();
    EXPECT_EQ(*md5, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileMd5, FileOfSeveralPiecesAndARest) {
    testing::TempDir dir;
    // This is 3 MiB plus 5 bytes, so the length is not a whole number of MiB and a short last
    // piece must also be read.
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 7919) >> 3);
    }
    const auto path = dir.path() / "big";
    write_file(path, content);
    const auto md5 = run_task(file_md5(path));
    ASSERT_TRUE(md5) << md5.error().chain();
    EXPECT_EQ(*md5, md5sum_of(path));
}

TEST(FileMd5, MissingFileFailsToOpen) {
    testing::TempDir dir;
    const auto path = dir.path() / "missing";
    const auto md5 = run_task(file_md5(path));
    ASSERT_FALSE(md5);
    EXPECT_EQ(md5.error().message(), "open failed: " + path.string());
    EXPECT_EQ(md5.error().os_error(), std::errc::no_such_file_or_directory);
}

// Opening a directory succeeds, so the failure comes from the first read, with the is-a-directory
// error.
TEST(FileMd5, DirectoryFailsToRead) {
    testing::TempDir dir;
    const auto md5 = run_task(file_md5(dir.path()));
    ASSERT_FALSE(md5);
    EXPECT_EQ(md5.error().message(), "read failed: " + dir.path().string());
    EXPECT_EQ(md5.error().os_error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace varnelo
