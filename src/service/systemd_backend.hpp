#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/language.hpp"
#include "service/command_runner.hpp"
#include "service/service_backend.hpp"

namespace varnelo {

// Unit files in systemd's unit directory, driven by "systemctl".
class SystemdBackend final : public ServiceBackend {
  public:
    // `system_unit_directory` holds the units of system level; the user
    // level's directory is found from XDG_CONFIG_HOME or HOME in `env`.
    SystemdBackend(CommandRunner runner, std::filesystem::path system_unit_directory,
                   EnvLookup env = process_env);

    BackendKind kind() const override { return BackendKind::Systemd; }
    bool available() const override;
    Result<void> install(const ServiceDefinition& definition) override;
    Result<void> uninstall(const ServiceId& id) override;
    Result<void> start(const ServiceId& id) override;
    Result<void> stop(const ServiceId& id) override;
    ServiceLevel level() const override { return level_; }
    Result<void> set_level(ServiceLevel level) override;
    Result<ServiceState> status(const ServiceId& id) override;

  private:
    Result<std::filesystem::path> unit_directory() const;
    Result<std::filesystem::path> unit_file(const ServiceId& id) const;
    std::vector<std::string> systemctl_args(const char* verb, std::string argument) const;

    CommandRunner runner_;
    std::filesystem::path system_unit_directory_;
    EnvLookup env_;
    ServiceLevel level_ = ServiceLevel::System;
};

}  // namespace varnelo
