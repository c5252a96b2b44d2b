#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "config_updater/client_identity.hpp"
#include "software_updater/software_updater_settings.hpp"

namespace varnelo {

// Makes sure a core file exists before the supervisor starts it: activates a
// staged core, and downloads the core when none is there. With a core file
// present no request is made. Returns the core path.
boost::asio::awaitable<Result<std::filesystem::path>> prepare_core(
    const SoftwareUpdaterSettings& settings, const std::filesystem::path& data_dir,
    std::string_view program_name, std::string_view config_id, const ClientIdentity& identity,
    bool quiet);

}  // namespace varnelo
