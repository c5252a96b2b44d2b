/*
 * Test helper that runs systemd-analyze verify on a unit file, looking up the tool only in the
 * standard system directories. It skips the current test when the tool is absent, and fails it on
 * a nonzero exit, printing both output streams.
 */
#include "service/unit_verify.hpp"

#include <gtest/gtest.h>

#include "service/command_runner.hpp"
#include "service/executable_lookup.hpp"

namespace varnelo {
namespace {

constexpr const char* tool_path = "/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

void expect_unit_verifies(const std::filesystem::path& unit_file) {
    if (!find_executable("systemd-analyze", tool_path)) {
        GTEST_SKIP() << "systemd-analyze is not installed: " << unit_file << " was not verified";
    }
    auto verified = CommandRunner(tool_path).capture("systemd-analyze", {"verify", unit_file});
    ASSERT_TRUE(verified) << verified.error().chain();
    EXPECT_EQ(verified->exit_status, 0) << "systemd-analyze verify " << unit_file << ":\n"
                                        << verified->stdout_bytes << verified->stderr_bytes;
}

}  // namespace varnelo
