#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// A config-id is exactly 16 characters from a to z and 0 to 9.
inline constexpr std::size_t CONFIG_ID_LENGTH = 16;

// The first run of 16 config-id characters in the name, if any.
std::optional<std::string> find_config_id_in_name(std::string_view name);

// The same search in the last component of a path, if it is valid UTF-8.
std::optional<std::string> find_config_id_in_file_name(const std::filesystem::path& path);

// The text itself when it is a well-formed config-id.
Result<std::string> validate_config_id(std::string_view text);

// The config-id this launcher serves: from the name it was invoked by, else
// from its executable's file name, else from the option.
Result<std::string> resolve_config_id(const std::optional<std::string>& option,
                                      std::optional<std::string_view> first_argument);

}  // namespace varnelo
