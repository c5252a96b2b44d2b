#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/service_id.hpp"

namespace varnelo {

// The service managers the backend layer knows; on Linux only Systemd and
// OpenRc are ever selected.
enum class BackendKind { Launchd, OpenRc, Rcd, Sc, Systemd, WinSw };

enum class ServiceLevel { System, User };

// Everything an install operation needs to register one service.
struct ServiceDefinition {
    ServiceId id;
    std::filesystem::path program;
    std::vector<std::string> args;
    // The complete service file. When present it is written verbatim and the
    // three fields after it are not used.
    std::optional<std::string> contents;
    std::optional<std::string> username;
    std::optional<std::filesystem::path> working_directory;
    std::optional<std::vector<std::pair<std::string, std::string>>> environment;
    bool autostart = false;
    bool no_restart_on_failure = false;
};

// The answer of a status query.
struct ServiceState {
    enum Kind { NotInstalled, Running, Stopped };

    Kind kind = NotInstalled;
    // Why a stopped service stopped, when the manager says.
    std::optional<std::string> reason;

    friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

}  // namespace varnelo
