#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// The three things the launcher can do, each given the resolved config-id.
// `first_argument` is the name the launcher was invoked by, if any.
Result<void> run_install_mode(const std::string& config_id,
                              std::optional<std::string_view> first_argument);
Result<void> run_uninstall_mode(const std::string& config_id);
boost::asio::awaitable<Result<void>> run_supervisor_mode(std::string config_id,
                                                         bool run_as_service);

}  // namespace varnelo
