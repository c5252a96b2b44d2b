#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// Creates the file or cuts it to zero length (a new file gets `mode`), writes
// all of `contents`, flushes it to disk and closes it.
Result<void> write_service_file(const std::filesystem::path& path, std::string_view contents,
                                mode_t mode);

// Creates the directory with all missing parents.
Result<void> create_service_directory(const std::filesystem::path& directory);

// Deletes the file; a file that is not there is an error.
Result<void> remove_service_file(const std::filesystem::path& path);

}  // namespace varnelo
