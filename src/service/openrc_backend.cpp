/*
 * Drives OpenRC for the backend interface. Init scripts go into the script directory under the
 * id's script name. rc-update adds them to or drops them from the "default" runlevel, and
 * rc-service starts, stops and queries them through the command runner. Install writes the script
 * before registering it, and uninstall deregisters before deleting. Status turns rc-service exit
 * codes into service states and reads the reported text to tell a missing script from other
 * failures.
 */
#include "service/openrc_backend.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/text.hpp"
#include "service/executable_lookup.hpp"
#include "service/service_file_writer.hpp"

namespace varnelo {
namespace {

constexpr const char* rc_service = "rc-service";
constexpr const char* rc_update = "rc-update";
constexpr const char* runlevel = "default";
// Init scripts are run as programs, so they are made executable; the mode only takes effect when
// the file is newly created.
constexpr mode_t script_file_mode = 0755;

// rc-service's exit statuses for "status": 3 stopped; 1 covers both an
// unknown service and other failures, told apart by the message.
constexpr int status_stopped = 3;
constexpr int status_failed = 1;

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

// The standard error as text, or the standard output when that is blank.
std::string reported_text(const CommandOutput& output) {
    std::string text = utf8_lossy(output.stderr_bytes);
    return is_blank(text) ? utf8_lossy(output.stdout_bytes) : text;
}

// A value inside double quotes of the script.
std::string in_quotes(std::string_view value) {
    return fmt::format("\"{}\"", value);
}

// The script for a definition that brings no service file of its own.
std::string generated_script(const ServiceDefinition& definition) {
    // Arguments are joined with single spaces into one quoted value, so {"--run-as-service",
    // "--config-id", "web"} gives command_args="--run-as-service --config-id web".
    std::string args;
    for (const auto& arg : definition.args) {
        args += (args.empty() ? "" : " ") + utf8_lossy(arg);
    }
    // The doubled braces are fmt escapes that leave a literal ${RC_SVCNAME}, so each service gets
    // its own pid file.
    std::string script = fmt::format(
        "#!/sbin/openrc-run\n\ndescription={}\ncommand={}\ncommand_args={}\n"
        "pidfile=\"/run/${{RC_SVCNAME}}.pid\"\ncommand_background=\"yes\"\n",
        in_quotes(definition.id.qualified_name()),
        in_quotes(utf8_lossy(definition.program.native())), in_quotes(args));
    if (definition.working_directory) {
        script += fmt::format("directory={}\n",
                              in_quotes(utf8_lossy(definition.working_directory->native())));
    }
    if (definition.username) {
        script += fmt::format("command_user={}\n", in_quotes(*definition.username));
    }
    if (definition.environment) {
        for (const auto& [name, value] : *definition.environment) {
            script += fmt::format("export {}={}\n", name, in_quotes(value));
        }
    }
    return script + "\ndepend() {\n    need net\n}\n";
}

}  // namespace

OpenRcBackend::OpenRcBackend(CommandRunner runner, std::filesystem::path script_directory)
    : runner_(std::move(runner)), script_directory_(std::move(script_directory)) {}

bool OpenRcBackend::available() const {
    return find_executable(rc_service, runner_.search_path()).has_value();
}

Result<void> OpenRcBackend::install(const ServiceDefinition& definition) {
    // The directory and any missing parents are created first; an existing directory is not an
    // error.
    if (auto created = create_service_directory(script_directory_); !created) {
        return created;
    }
    std::string contents =
        definition.contents ? *definition.contents : generated_script(definition);
    if (auto written = write_service_file(script_file(definition.id), contents, script_file_mode);
        !written) {
        return written;
    }
    // The script is added to the runlevel only after it exists on disk. A failed rc-update still
    // leaves the written script in place.
    if (definition.autostart) {
        return update_runlevel("add", definition.id.script_name());
    }
    return {};
}

Result<void> OpenRcBackend::uninstall(const ServiceId& id) {
    // Leaving the runlevel is best effort: a script that is gone cannot be
    // started at boot anyway.
    (void)update_runlevel("del", id.script_name());
    // A script that is already gone makes remove_service_file fail.
    return remove_service_file(script_file(id));
}

Result<void> OpenRcBackend::start(const ServiceId& id) {
    auto started = runner_.run(rc_service, {id.script_name(), "start"});
    if (!started) {
        return std::move(started).error();
    }
    return {};
}

Result<void> OpenRcBackend::stop(const ServiceId& id) {
    auto stopped = runner_.run(rc_service, {id.script_name(), "stop"});
    if (!stopped) {
        return std::move(stopped).error();
    }
    return {};
}

Result<void> OpenRcBackend::set_level(ServiceLevel level) {
    // Only the system level exists here. User is rejected, and System is accepted without any
    // change of state.
    if (level == ServiceLevel::User) {
        return Error("OpenRC does not support user-level services");
    }
    return {};
}

Result<ServiceState> OpenRcBackend::status(const ServiceId& id) {
    std::string name = id.script_name();
    auto output = runner_.capture(rc_service, {name, "status"});
    if (!output) {
        return std::move(output).error();
    }
    // A missing exit status becomes -1 and falls to the default branch.
    switch (output->exit_status.value_or(-1)) {
        case 0:
            return ServiceState{ServiceState::Running, std::nullopt};
        case status_stopped:
            return ServiceState{ServiceState::Stopped, std::nullopt};
        // Exit 1 with "does not exist" in the reported text means there is no such script, which
        // gives NotInstalled. Any other text becomes the error message.
        case status_failed: {
            std::string text = reported_text(*output);
            if (text.find("does not exist") != std::string::npos) {
                return ServiceState{ServiceState::NotInstalled, std::nullopt};
            }
            return Error(fmt::format("Failed to get status of service {}: {}", name, text));
        }
        default:
            return Error(fmt::format("Failed to get status of service {}: {}", name,
                                     utf8_lossy(output->stderr_bytes)));
    }
}

std::filesystem::path OpenRcBackend::script_file(const ServiceId& id) const {
    return script_directory_ / id.script_name();
}

Result<void> OpenRcBackend::update_runlevel(const char* operation, const std::string& name) {
    // capture is used so that a nonzero exit can become an error in rc-update's own words.
    auto output = runner_.capture(rc_update, {operation, name, runlevel});
    if (!output) {
        return std::move(output).error();
    }
    if (output->exit_status == 0) {
        return {};
    }
    std::string text = reported_text(*output);
    if (is_blank(text)) {
        // Fallback when rc-update printed nothing, e.g. "Failed to add varnelo-web".
        text = fmt::format("Failed to {} {}", operation, name);
    }
    return Error(text);
}

}  // namespace varnelo
