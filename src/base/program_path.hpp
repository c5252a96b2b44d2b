#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace varnelo {

// The path of the running executable, from /proc/self/exe; the error carries
// "failed to get program path".
Result<std::filesystem::path> program_path();

}  // namespace varnelo
