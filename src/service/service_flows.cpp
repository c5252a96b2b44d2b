/*
 * Installs and uninstalls the launcher as a service for one config-id. The id becomes the service
 * name "varnelo-<id>", detect_backend picks the manager, and the launcher's own unit or script
 * text is passed as the definition's contents. Install resolves the real executable path and the
 * data directory before touching the manager. It then installs fresh or replaces an existing
 * registration, and asks for a start. Uninstall checks the state, stops a running service and
 * removes it, wrapping backend errors with what was being attempted.
 */
#include "service/service_flows.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "base/build_info.hpp"
#include "base/catalogue.hpp"
#include "base/data_directory.hpp"
#include "base/log.hpp"
#include "base/program_path.hpp"
#include "base/text.hpp"
#include "service/service_files.hpp"

namespace varnelo {
namespace {

ServiceId launcher_service_id(std::string_view config_id) {
    // Example: config-id "web" gives "varnelo-web", an application alone. A dot in the config-id
    // would split it into organization and application.
    return ServiceId::parse(fmt::format("varnelo-{}", config_id));
}

// The new message puts the context before the cause's message, e.g. "failed to stop service:
// <cause>", and keeps the cause inside the new error.
Error wrapped(std::string_view what, Error cause) {
    std::string message = fmt::format("{}: {}", what, cause.message());
    return Error(std::move(message), std::move(cause));
}

std::optional<std::string> service_file(BackendKind kind, const ServiceFileFields& fields) {
    switch (kind) {
        case BackendKind::Systemd:
            return systemd_unit_text(fields);
        case BackendKind::OpenRc:
            return openrc_script_text(fields);
        default:
            // Other kinds get no contents, which leaves the backend to generate its own file.
            return std::nullopt;
    }
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += (text.empty() ? "" : " ") + utf8_lossy(arg);
    }
    return text;
}

// A failure to start is left to the service manager's own restarts and to
// the administrator: the service is installed either way.
void request_start(ServiceBackend& backend, const ServiceId& id) {
    auto state = backend.status(id);
    // Only a Stopped service is started. A failed query or a Running service is left alone.
    if (state && state->kind == ServiceState::Stopped) {
        (void)backend.start(id);
    }
}

Result<void> stop_and_remove(ServiceBackend& backend, const ServiceId& id) {
    auto state = backend.status(id);
    if (!state) {
        return std::move(state).error();
    }
    if (state->kind == ServiceState::NotInstalled) {
        return Error("Service is not installed");
    }
    if (state->kind == ServiceState::Running) {
        // The state is read a second time just before stopping. If it has meanwhile become stopped
        // or not installed, that error is returned and nothing is removed.
        auto again = backend.status(id);
        if (!again) {
            return std::move(again).error();
        }
        if (again->kind == ServiceState::NotInstalled) {
            return Error("Service is not installed");
        }
        if (again->kind == ServiceState::Stopped) {
            return Error("Service is already stopped");
        }
        if (auto stopped = backend.stop(id); !stopped) {
            return wrapped("failed to stop service", std::move(stopped).error());
        }
    }
    // A service that was already stopped is removed without a stop call.
    if (auto removed = backend.uninstall(id); !removed) {
        return wrapped("failed to uninstall service", std::move(removed).error());
    }
    return {};
}

}  // namespace

Result<void> install_service(const std::string& config_id, const ServicePlatform& platform,
                             const ConfigIdRules& rules) {
    auto executable = program_path();
    if (!executable) {
        return std::move(executable).error();
    }
    std::error_code ec;
    // canonical resolves symbolic links and relative parts, so the service runs the real file; it
    // fails if the file no longer exists.
    std::filesystem::path program = std::filesystem::canonical(*executable, ec);
    if (ec) {
        return Error(std::string(text(Msg::program_path_unresolved)), ec);
    }
    // The service runs in the installing administrator's data directory;
    // unlike the supervisor, installing does not move into it.
    auto data_directory = create_data_directory(platform.env);
    if (!data_directory) {
        return std::move(data_directory).error();
    }
    // The config-id is checked only after the data directory has been created.
    auto valid_id = rules.validate(config_id);
    if (!valid_id) {
        return std::move(valid_id).error();
    }
    const ServiceId id = launcher_service_id(*valid_id);

    log_info(text(Msg::installing_service));
    auto backend = detect_backend(platform);
    if (!backend) {
        return std::move(backend).error();
    }
    auto carried_id = rules.find_in_program_names();
    if (!carried_id) {
        return std::move(carried_id).error();
    }
    std::vector<std::string> args{"--run-as-service"};
    // When the program name already carries a config-id, --config-id is left out. Otherwise
    // config-id "web" gives "--run-as-service --config-id web".
    if (!*carried_id) {
        args.insert(args.end(), {"--config-id", *valid_id});
    }
    ServiceFileFields fields{
        .description = fmt::format("{} service for config-id {}", LAUNCHER_NAME, *valid_id),
        .program = utf8_lossy(program.native()),
        .arguments = joined(args),
        .working_directory = utf8_lossy(data_directory->native()),
    };
    // The Result keeps owning the backend until the function returns; manager is only a reference
    // into it.
    ServiceBackend& manager = **backend;
    const ServiceDefinition definition{
        .id = id,
        .program = program,
        .args = args,
        .contents = service_file(manager.kind(), fields),
        .username = std::nullopt,
        .working_directory = *data_directory,
        .environment = std::nullopt,
        .autostart = true,
        .no_restart_on_failure = false,
    };

    auto state = manager.status(id);
    if (!state) {
        return std::move(state).error();
    }
    // A fresh install avoids replace_install's second status query. Any other state is first
    // stopped or removed as needed.
    if (state->kind == ServiceState::NotInstalled) {
        if (auto installed = manager.install(definition); !installed) {
            return wrapped("failed to install service", std::move(installed).error());
        }
    } else if (auto replaced = manager.replace_install(definition); !replaced) {
        return wrapped("failed to update service", std::move(replaced).error());
    }
    log_info(text(Msg::service_installed));
    // This runs after the install, so a service that replace_install stopped is now Stopped and
    // gets started.
    request_start(manager, id);
    log_info(text(Msg::service_start_requested));
    return {};
}

Result<void> uninstall_service(const std::string& config_id, const ServicePlatform& platform,
                               const ConfigIdRules& rules) {
    auto valid_id = rules.validate(config_id);
    if (!valid_id) {
        return std::move(valid_id).error();
    }
    const ServiceId id = launcher_service_id(*valid_id);
    auto backend = detect_backend(platform);
    if (!backend) {
        return std::move(backend).error();
    }
    log_info(text(Msg::uninstalling_service));
    // stop_and_remove's error is returned unchanged, after the generic failure message is logged.
    if (auto removed = stop_and_remove(**backend, id); !removed) {
        log_error(text(Msg::service_uninstall_failed));
        return removed;
    }
    log_info(text(Msg::service_uninstalled));
    return {};
}

}  // namespace varnelo
