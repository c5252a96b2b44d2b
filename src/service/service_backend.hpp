#pragma once

#include "base/result.hpp"
#include "service/service_definition.hpp"

namespace varnelo {

// One host service manager. Every operation runs the manager's tools
// synchronously and returns when they have finished.
class ServiceBackend {
  public:
    virtual ~ServiceBackend() = default;

    virtual BackendKind kind() const = 0;
    // Whether the manager is present on this host.
    virtual bool available() const = 0;
    virtual Result<void> install(const ServiceDefinition& definition) = 0;
    virtual Result<void> uninstall(const ServiceId& id) = 0;
    virtual Result<void> start(const ServiceId& id) = 0;
    virtual Result<void> stop(const ServiceId& id) = 0;
    virtual ServiceLevel level() const = 0;
    virtual Result<void> set_level(ServiceLevel level) = 0;
    virtual Result<ServiceState> status(const ServiceId& id) = 0;

    // Installs the definition over whatever is registered under its id:
    // a running service is stopped and the old registration removed first.
    Result<void> replace_install(const ServiceDefinition& definition);
};

}  // namespace varnelo
