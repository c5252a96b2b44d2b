#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/language.hpp"
#include "base/result.hpp"
#include "service/service_backend.hpp"

namespace varnelo {

// Where this host keeps its service managers' tools and files.
struct ServicePlatform {
    // The PATH value searched for "systemctl", "rc-service" and "rc-update".
    std::string search_path;
    std::filesystem::path systemd_unit_directory;
    std::filesystem::path openrc_script_directory;
    // HOME and friends, for the data directory and systemd's user level.
    EnvLookup env = process_env;
};

// systemd when "systemctl" is on the search path, else OpenRC when
// "rc-service" is, else "Only systemd and openrc are supported on Linux".
Result<std::unique_ptr<ServiceBackend>> detect_backend(const ServicePlatform& platform);

}  // namespace varnelo
