#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "runtime/async_mutex.hpp"
#include "software_updater/software_updater_settings.hpp"

namespace varnelo {

// The smallest file that can be a core at all.
inline constexpr std::uint64_t MIN_CORE_SIZE = 1024 * 1024;

// The lock that lets only one download at a time work on this stage path.
boost::asio::awaitable<std::shared_ptr<AsyncMutex>> download_lock_for(
    const std::filesystem::path& stage_path);

// Fetches the core into the partial file, resuming what an earlier attempt
// left there, and moves it to the stage path once complete. On success the
// stage file holds at least MIN_CORE_SIZE bytes whose MD5 is `expected_md5`,
// or, when that is absent, the MD5 the response's ETag announces. `url` must
// have passed check_download_url; it is the very URL requested.
boost::asio::awaitable<Result<void>> download_core(const SoftwareUpdaterSettings& settings,
                                                   const boost::urls::url& url,
                                                   const std::filesystem::path& stage_path,
                                                   std::optional<std::string> expected_md5,
                                                   bool quiet);

}  // namespace varnelo
