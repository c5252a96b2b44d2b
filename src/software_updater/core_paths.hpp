#pragma once

#include <filesystem>
#include <string_view>

namespace varnelo {

// The core executable and the verified download that waits to replace it.
// The partial download's path is always derived from `stage_file`.
struct CorePaths {
    std::filesystem::path core_file;
    std::filesystem::path stage_file;
};

// "<program>-core" and "<program>-core.stage" in the data directory.
CorePaths core_paths(const std::filesystem::path& data_dir, std::string_view program_name);

// The stage path with ".part" appended to its last component.
std::filesystem::path partial_path(const std::filesystem::path& stage_path);

}  // namespace varnelo
