#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace varnelo {

// The running executable's file stem, made safe to name files with; it is the
// prefix of the core component's file names.
Result<std::string> program_name();

// The same rules applied to a given executable path.
std::string program_name_of(const std::filesystem::path& executable);

}  // namespace varnelo
