#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "software_updater/core_record.hpp"

namespace varnelo {

// Removes the stage file and the partial file; absence is fine.
void discard_staged_core(const std::filesystem::path& stage_path);

// Moves a staged core onto the core path and makes it executable (0755).
// False when nothing regular is staged; the error is
// "failed to activate staged core: <core path>", the stage then stays.
Result<bool> activate_staged_core(const std::filesystem::path& core_path,
                                  const std::filesystem::path& stage_path);

// Activates a staged core and moves its MD5 in the record from staged to
// installed. Only the supervisor calls this, and only while the core is
// stopped. Failures leave things as they were and are not reported.
boost::asio::awaitable<void> apply_staged_update(const std::filesystem::path& data_dir,
                                                 std::string_view program_name);

// The record half of an activation: the staged MD5 becomes the core's, or
// the core is hashed when the staged one was unknown.
boost::asio::awaitable<void> record_activation(CoreRecord& record,
                                               const std::filesystem::path& core_path);

}  // namespace varnelo
