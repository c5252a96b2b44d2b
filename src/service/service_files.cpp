/*
 * Renders the launcher's own systemd unit and OpenRC script from fields that are already text, and
 * quotes single words for systemd command lines.
 */
#include "service/service_files.hpp"

#include <fmt/format.h>

namespace varnelo {

std::string systemd_unit_text(const ServiceFileFields& fields) {
    // Only the program goes through systemd_command_word; the arguments are inserted as given.
    // Restart=always with RestartSec=1 and StartLimitIntervalSec=0 restarts the service every
    // second with no start limit.
    return fmt::format(
        "[Unit]\n"
        "After=network.target syslog.target\n"
        "Description={}\n"
        "StartLimitIntervalSec=0\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "WorkingDirectory={}\n"
        "ExecStart={} {}\n"
        "Restart=always\n"
        "RestartSec=1\n"
        "LimitNOFILE=infinity\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        fields.description, fields.working_directory, systemd_command_word(fields.program),
        fields.arguments);
}

std::string openrc_script_text(const ServiceFileFields& fields) {
    // The doubled braces are fmt escapes. They leave a literal ${RC_SVCNAME} and the braces of
    // depend().
    return fmt::format(
        "#!/sbin/openrc-run\n"
        "\n"
        "description=\"{}\"\n"
        "command=\"{}\"\n"
        "command_args=\"{}\"\n"
        "pidfile=\"/run/${{RC_SVCNAME}}.pid\"\n"
        "command_background=\"yes\"\n"
        "directory=\"{}\"\n"
        "\n"
        "depend() {{\n"
        "    need net\n"
        "    use logger\n"
        "}}\n",
        fields.description, fields.program, fields.arguments, fields.working_directory);
}

std::string systemd_command_word(std::string_view word) {
    // Example: /usr/bin/varnelo comes back unchanged, while /opt/my app becomes "/opt/my app" with
    // the quotes.
    if (word.find_first_of(" \t\n\r\v\f\"'\\") == std::string_view::npos) {
        return std::string(word);
    }
    // Inside double quotes systemd still splits the unit file into lines and
    // resolves C escapes, so line breaks and the escape characters themselves
    // are written as escapes.
    std::string quoted = "\"";
    for (char c : word) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            // Tabs and other white space are kept literally inside the quotes.
            default:
                quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace varnelo
