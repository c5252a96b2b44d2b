#pragma once

#include <filesystem>

namespace varnelo {

// Checks the unit file with "systemd-analyze verify", which needs no running
// systemd. Skips the test, saying why, where that tool is not installed.
void expect_unit_verifies(const std::filesystem::path& unit_file);

}  // namespace varnelo
