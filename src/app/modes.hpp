#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "base/result.hpp"

namespace varnelo {

// The three things the launcher can do, each given the resolved config-id.
Result<void> run_install_mode(const std::string& config_id);
Result<void> run_uninstall_mode(const std::string& config_id);
boost::asio::awaitable<Result<void>> run_supervisor_mode(std::string config_id,
                                                         bool run_as_service);

}  // namespace varnelo
