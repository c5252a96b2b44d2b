#pragma once

#include <filesystem>

#include "base/language.hpp"
#include "base/result.hpp"

namespace varnelo {

// Creates "$HOME/.varnelo" if needed and makes it the working directory of the
// process (best effort: a failed change of directory is ignored).
Result<std::filesystem::path> prepare_data_directory(const EnvLookup& env = process_env);

}  // namespace varnelo
