/*
 * Implements the one shared backend operation, which replaces an installation through the virtual
 * stop, uninstall and install, in that order.
 */
#include "service/service_backend.hpp"

namespace varnelo {

Result<void> ServiceBackend::replace_install(const ServiceDefinition& definition) {
    auto state = status(definition.id);
    if (!state) {
        return std::move(state).error();
    }
    if (state->kind == ServiceState::Running) {
        if (auto stopped = stop(definition.id); !stopped) {
            return stopped;
        }
    }
    // A stopped service skips stop but is still uninstalled.
    if (state->kind != ServiceState::NotInstalled) {
        if (auto removed = uninstall(definition.id); !removed) {
            return removed;
        }
    }
    return install(definition);
}

}  // namespace varnelo
