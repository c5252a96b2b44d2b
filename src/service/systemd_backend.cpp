/*
 * Drives systemd through systemctl for the backend interface, at system or user level. The level
 * stored by set_level decides three things together: the unit directory, whether each systemctl
 * call gets "--user", and the install target of a generated unit. It must therefore be set before
 * the calls that should use it. Units are written as <script name>.service. enable and disable get
 * the unit file's full path, while start, stop and status use the script name.
 */
#include "service/systemd_backend.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/text.hpp"
#include "service/executable_lookup.hpp"
#include "service/service_file_writer.hpp"
#include "service/service_files.hpp"

namespace varnelo {
namespace {

constexpr const char* systemctl = "systemctl";
// Unit files are read, not run, so they are owner-writable and readable by all when newly created.
constexpr mode_t unit_file_mode = 0644;

// systemctl's exit statuses for "status": 3 the unit is not active, 4 there
// is no such unit.
constexpr int status_inactive = 3;
constexpr int status_no_such_unit = 4;

std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

// The unit for a definition that brings no service file of its own.
std::string generated_unit(const ServiceDefinition& definition, ServiceLevel level) {
    // Example: program /usr/bin/varnelo with args {"--run-as-service"} gives
    // ExecStart=/usr/bin/varnelo --run-as-service. A word containing a space, quote or backslash
    // is quoted.
    std::string unit = fmt::format("[Unit]\nDescription={}\n\n[Service]\nExecStart={}",
                                   definition.id.qualified_name(),
                                   systemd_command_word(path_text(definition.program)));
    for (const auto& arg : definition.args) {
        unit += " " + systemd_command_word(utf8_lossy(arg));
    }
    unit += "\n";
    if (definition.working_directory) {
        unit += fmt::format("WorkingDirectory={}\n", path_text(*definition.working_directory));
    }
    if (definition.username) {
        unit += fmt::format("User={}\n", *definition.username);
    }
    if (definition.environment) {
        for (const auto& [name, value] : *definition.environment) {
            // Name and value are quoted together as one word, so a value with spaces stays a
            // single assignment.
            unit += fmt::format("Environment={}\n", systemd_command_word(name + "=" + value));
        }
    }
    // no_restart_on_failure switches automatic restarts off.
    unit += fmt::format("Restart={}\n", definition.no_restart_on_failure ? "no" : "on-failure");
    unit += fmt::format("\n[Install]\nWantedBy={}\n",
                        level == ServiceLevel::System ? "multi-user.target" : "default.target");
    return unit;
}

}  // namespace

SystemdBackend::SystemdBackend(CommandRunner runner, std::filesystem::path system_unit_directory,
                               EnvLookup env)
    : runner_(std::move(runner)),
      system_unit_directory_(std::move(system_unit_directory)),
      env_(std::move(env)) {}

bool SystemdBackend::available() const {
    return find_executable(systemctl, runner_.search_path()).has_value();
}

Result<void> SystemdBackend::install(const ServiceDefinition& definition) {
    // At user level this fails when neither XDG_CONFIG_HOME nor HOME gives a base, before anything
    // is written.
    auto path = unit_file(definition.id);
    if (!path) {
        return std::move(path).error();
    }
    if (auto created = create_service_directory(path->parent_path()); !created) {
        return created;
    }
    std::string contents =
        definition.contents ? *definition.contents : generated_unit(definition, level_);
    if (auto written = write_service_file(*path, contents, unit_file_mode); !written) {
        return written;
    }
    if (definition.autostart) {
        // enable is given the path of the file just written rather than the unit name.
        if (auto enabled = runner_.run(systemctl, systemctl_args("enable", path->native()));
            !enabled) {
            return std::move(enabled).error();
        }
    }
    return {};
}

Result<void> SystemdBackend::uninstall(const ServiceId& id) {
    auto path = unit_file(id);
    if (!path) {
        return std::move(path).error();
    }
    // A failed disable returns before the file is deleted, so the unit file stays in place.
    if (auto disabled = runner_.run(systemctl, systemctl_args("disable", path->native()));
        !disabled) {
        return std::move(disabled).error();
    }
    return remove_service_file(*path);
}

Result<void> SystemdBackend::start(const ServiceId& id) {
    auto started = runner_.run(systemctl, systemctl_args("start", id.script_name()));
    if (!started) {
        return std::move(started).error();
    }
    return {};
}

Result<void> SystemdBackend::stop(const ServiceId& id) {
    auto stopped = runner_.run(systemctl, systemctl_args("stop", id.script_name()));
    if (!stopped) {
        return std::move(stopped).error();
    }
    return {};
}

Result<void> SystemdBackend::set_level(ServiceLevel level) {
    level_ = level;
    return {};
}

Result<ServiceState> SystemdBackend::status(const ServiceId& id) {
    auto output = runner_.capture(systemctl, systemctl_args("status", id.script_name()));
    if (!output) {
        return std::move(output).error();
    }
    // A missing exit status becomes -1 and is reported as an error.
    switch (output->exit_status.value_or(-1)) {
        case 0:
            return ServiceState{ServiceState::Running, std::nullopt};
        case status_inactive:
            return ServiceState{ServiceState::Stopped, std::nullopt};
        // Exit 4 is not an error: it is how a unit that was never installed shows up.
        case status_no_such_unit:
            return ServiceState{ServiceState::NotInstalled, std::nullopt};
        default:
            return Error(fmt::format("Command failed with exit code {}: {}",
                                     output->exit_status.value_or(-1),
                                     utf8_lossy(output->stderr_bytes)));
    }
}

Result<std::filesystem::path> SystemdBackend::unit_directory() const {
    if (level_ == ServiceLevel::System) {
        return system_unit_directory_;
    }
    std::filesystem::path config_home;
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME. Example: with it unset and
    // HOME=/home/user, the result is /home/user/.config/systemd/user.
    if (auto xdg = env_("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        config_home = *xdg;
    } else if (auto home = env_("HOME"); home && !home->empty()) {
        config_home = std::filesystem::path(*home) / ".config";
    } else {
        return Error("Unable to locate home directory");
    }
    return config_home / "systemd" / "user";
}

Result<std::filesystem::path> SystemdBackend::unit_file(const ServiceId& id) const {
    auto directory = unit_directory();
    if (!directory) {
        return std::move(directory).error();
    }
    // Example: id "varnelo-web" gives <directory>/varnelo-web.service.
    return *directory / (id.script_name() + ".service");
}

std::vector<std::string> SystemdBackend::systemctl_args(const char* verb,
                                                        std::string argument) const {
    std::vector<std::string> args;
    // Example: at user level, stop for "varnelo-web" becomes systemctl --user stop varnelo-web.
    if (level_ == ServiceLevel::User) {
        args.emplace_back("--user");
    }
    args.emplace_back(verb);
    args.push_back(std::move(argument));
    return args;
}

}  // namespace varnelo
