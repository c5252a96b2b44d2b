#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "service/detect_backend.hpp"

namespace varnelo {

// The config-id rules belong to the front end; the flows are handed them.
struct ConfigIdRules {
    // The text itself when it is a well-formed config-id.
    std::function<Result<std::string>(std::string_view)> validate;
    // The config-id carried by the name the launcher was invoked by or by its
    // executable's file name, if any.
    std::function<Result<std::optional<std::string>>()> find_in_program_names;
};

// Registers the running executable as the service for the config-id (or
// replaces an existing registration) and asks the manager to start it.
Result<void> install_service(const std::string& config_id, const ServicePlatform& platform,
                             const ConfigIdRules& rules);

// Stops and removes the service for the config-id.
Result<void> uninstall_service(const std::string& config_id, const ServicePlatform& platform,
                               const ConfigIdRules& rules);

}  // namespace varnelo
