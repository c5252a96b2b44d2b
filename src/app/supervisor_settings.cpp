/*
 * Fills SupervisorSettings from the compile-time constants in build_settings. One network block is
 * copied into the configuration service and then moved into the software settings. The key lookup
 * reuses the resolver's resolv.conf path.
 */
#include "app/supervisor_settings.hpp"

#include "app/build_settings.hpp"

namespace varnelo {

SupervisorSettings supervisor_settings_from_build() {
    using namespace build_settings;
    net::NetworkSettings network;
    network.trusted_roots_pem = std::string(TRUSTED_ROOTS_PEM);
    network.resolver.resolv_conf = std::filesystem::path(RESOLV_CONF);

    SupervisorSettings settings;
    settings.config_service.base_url = std::string(CONFIG_BASE_URL);
    settings.config_service.network = network;
    settings.config_service.keys =
        KeyLookupSettings{std::string(KEY_TXT_NAME), std::filesystem::path(RESOLV_CONF),
                          std::string(FALLBACK_NAME_SERVER)};
    settings.software.software_base_url = std::string(SOFTWARE_BASE_URL);
    settings.software.download_domain = std::string(DOWNLOAD_DOMAIN);
    // Moved last: the copy for the configuration service was taken above.
    settings.software.network = std::move(network);
    return settings;
}

}  // namespace varnelo
