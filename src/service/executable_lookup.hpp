#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnelo {

// The first executable regular file called `name` in the ":"-separated
// directories of `search_path` (a PATH value).
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view search_path);

}  // namespace varnelo
