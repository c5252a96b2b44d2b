/*
 * Checks prepare_data_directory through an injected environment lookup, so HOME can be set,
 * missing or unusual without touching the real environment. A success must create '.varnelo' under
 * HOME and change into it. A failure must give one fixed message and leave the working directory
 * unchanged. KeepWorkingDirectory restores whatever directory a test moved into.
 */
#include "supervisor/data_directory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "supervisor/process_test_support.hpp"

namespace varnelo {
namespace {

using testing::TempDir;

// Only HOME is answered and every other name looks unset. The optional is captured by value, so it
// outlives this call.
EnvLookup env_with_home(std::optional<std::string> home) {
    return [home](const char* name) -> std::optional<std::string> {
        return std::string_view(name) == "HOME" ? home : std::nullopt;
    };
}

// Restores the working directory that a test changes.
struct KeepWorkingDirectory {
    std::filesystem::path saved = std::filesystem::current_path();
    ~KeepWorkingDirectory() { std::filesystem::current_path(saved); }
};

TEST(DataDirectory, CreatesItAndMovesIntoIt) {
    KeepWorkingDirectory keep;
    TempDir home;
    auto data_dir = prepare_data_directory(env_with_home((home.path() / "nested").string()));
    ASSERT_TRUE(data_dir) << data_dir.error().chain();
    EXPECT_EQ(*data_dir, home.path() / "nested" / ".varnelo");
    EXPECT_TRUE(std::filesystem::is_directory(*data_dir));
    // canonical is needed because current_path returns the path with symlinks resolved, while
    // data_dir may reach the directory through one.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(*data_dir));
    // An existing directory is fine.
    EXPECT_TRUE(prepare_data_directory(env_with_home((home.path() / "nested").string())));
}

TEST(DataDirectory, FailsWithoutAUsableHome) {
    KeepWorkingDirectory keep;
    TempDir home;
    std::ofstream(home.path() / "file") << "x";
    // Three failing homes: unset, a path containing the raw bytes shown, and a regular file where
    // a directory is needed.
    const std::optional<std::string> homes[] = {std::nullopt, std::string("/tmp/\xff\xfe"),
                                                (home.path() / "file").string()};
    for (const auto& value : homes) {
        auto data_dir = prepare_data_directory(env_with_home(value));
        ASSERT_FALSE(data_dir);
        EXPECT_EQ(data_dir.error().message(), "failed to access user directory");
    }
    EXPECT_EQ(std::filesystem::current_path(), keep.saved);
}

}  // namespace
}  // namespace varnelo
