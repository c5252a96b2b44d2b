#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config_updater/client_identity.hpp"
#include "runtime/update_signal.hpp"
#include "software_updater/software_updater_settings.hpp"

namespace varnelo {

// One update check: probe, and when the published core is new, download it
// into the stage file and wake the supervisor through `update_signal`.
// Failures are logged as warnings and otherwise dropped.
boost::asio::awaitable<void> check_for_update_once(const SoftwareUpdaterSettings& settings,
                                                   const std::filesystem::path& data_dir,
                                                   std::string_view program_name,
                                                   std::string_view config_id,
                                                   const ClientIdentity& identity,
                                                   UpdateSignal& update_signal, bool quiet);

// The update check task: a check at once, then one every
// `settings.update_check_interval` after the end of the previous one. It
// never returns; cancel it to stop it.
boost::asio::awaitable<void> run_update_checks(SoftwareUpdaterSettings settings,
                                               std::filesystem::path data_dir,
                                               std::string program_name, std::string config_id,
                                               ClientIdentity identity,
                                               std::shared_ptr<UpdateSignal> update_signal,
                                               bool quiet);

}  // namespace varnelo
