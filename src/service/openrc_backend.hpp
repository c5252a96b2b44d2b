/*
 * Declares the OpenRC backend, which holds a command runner for the rc tools and the directory its
 * init scripts are written to.
 */
#pragma once

#include <filesystem>

#include "service/command_runner.hpp"
#include "service/service_backend.hpp"

namespace varnelo {

// Init scripts in OpenRC's script directory, registered with "rc-update" and
// controlled with "rc-service". System level only.
class OpenRcBackend final : public ServiceBackend {
  public:
    OpenRcBackend(CommandRunner runner, std::filesystem::path script_directory);

    BackendKind kind() const override { return BackendKind::OpenRc; }
    bool available() const override;
    Result<void> install(const ServiceDefinition& definition) override;
    Result<void> uninstall(const ServiceId& id) override;
    Result<void> start(const ServiceId& id) override;
    Result<void> stop(const ServiceId& id) override;
    // This is fixed: set_level can only keep the backend at System.
    ServiceLevel level() const override { return ServiceLevel::System; }
    Result<void> set_level(ServiceLevel level) override;
    Result<ServiceState> status(const ServiceId& id) override;

  private:
    std::filesystem::path script_file(const ServiceId& id) const;
    // "rc-update <operation> <name> default".
    Result<void> update_runlevel(const char* operation, const std::string& name);

    // Its search path decides whether available() finds rc-service.
    CommandRunner runner_;
    // Scripts are placed directly in this directory, named by ServiceId::script_name.
    std::filesystem::path script_directory_;
};

}  // namespace varnelo
