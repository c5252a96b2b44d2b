#pragma once

#include <filesystem>

#include "base/language.hpp"
#include "base/result.hpp"

namespace varnelo {

// "$HOME/.varnelo", created with any missing parents. Everything the launcher
// keeps on disk lives there; it is also the working directory of the
// supervisor, its core and the installed service.
Result<std::filesystem::path> create_data_directory(const EnvLookup& env = process_env);

}  // namespace varnelo
