#include "app/modes.hpp"

#include "app/supervisor_settings.hpp"
#include "base/program_path.hpp"
#include "service/service_flows.hpp"
#include "supervisor/config_id.hpp"

namespace varnelo {

namespace {

// The service managers' places on a real host.
ServicePlatform host_service_platform() {
    return ServicePlatform{
        .search_path = process_env("PATH").value_or(""),
        .systemd_unit_directory = "/etc/systemd/system",
        .openrc_script_directory = "/etc/init.d",
        .env = process_env,
    };
}

ConfigIdRules config_id_rules() {
    return ConfigIdRules{
        .validate = [](std::string_view text) { return validate_config_id(text); },
        // The service runs the executable by its resolved path, so only that
        // file's own name can carry the config-id to the service; a link name
        // the launcher was invoked by is not seen again.
        .find_in_program_names = []() -> Result<std::optional<std::string>> {
            auto executable = program_path();
            if (!executable) {
                return std::move(executable).error();
            }
            return find_config_id_in_file_name(*executable);
        },
    };
}

}  // namespace

Result<void> run_install_mode(const std::string& config_id) {
    return install_service(config_id, host_service_platform(), config_id_rules());
}

Result<void> run_uninstall_mode(const std::string& config_id) {
    return uninstall_service(config_id, host_service_platform(), config_id_rules());
}

boost::asio::awaitable<Result<void>> run_supervisor_mode(std::string config_id,
                                                         bool run_as_service) {
    co_return co_await run_supervisor(std::move(config_id), run_as_service,
                                      supervisor_settings_from_build());
}

}  // namespace varnelo
