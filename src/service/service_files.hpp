#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// The values the launcher writes into its service files, already as text.
struct ServiceFileFields {
    std::string description;
    std::string program;
    // The arguments joined with single spaces.
    std::string arguments;
    std::string working_directory;
};

// The launcher's systemd unit.
std::string systemd_unit_text(const ServiceFileFields& fields);

// The launcher's OpenRC init script.
std::string openrc_script_text(const ServiceFileFields& fields);

// One word of a systemd command line: as it is, unless systemd would split or
// unescape it (white space, a quote or a backslash), then in double quotes.
std::string systemd_command_word(std::string_view word);

}  // namespace varnelo
