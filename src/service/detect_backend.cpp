/*
 * Picks the service backend by probing systemd first and then OpenRC, both built from one
 * CommandRunner on the platform's search path. The first whose available() check passes is
 * returned; otherwise an error is returned.
 */
#include "service/detect_backend.hpp"

#include "service/openrc_backend.hpp"
#include "service/systemd_backend.hpp"

namespace varnelo {

Result<std::unique_ptr<ServiceBackend>> detect_backend(const ServicePlatform& platform) {
    CommandRunner runner(platform.search_path);
    std::unique_ptr<ServiceBackend> systemd =
        std::make_unique<SystemdBackend>(runner, platform.systemd_unit_directory, platform.env);
    if (systemd->available()) {
        return systemd;
    }
    std::unique_ptr<ServiceBackend> openrc =
        std::make_unique<OpenRcBackend>(runner, platform.openrc_script_directory);
    if (openrc->available()) {
        return openrc;
    }
    return Error("Only systemd and openrc are supported on Linux");
}

}  // namespace varnelo
