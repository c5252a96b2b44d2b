#pragma once

#include <optional>
#include <string>
#include <variant>

namespace varnelo {

// The parsed command line.
struct Cli {
    bool install_service = false;
    bool uninstall_service = false;
    bool run_as_service = false;
    std::optional<std::string> ui_lang;
    std::optional<std::string> config_id;
};

// The parser already printed help, the version or a diagnostic: the process
// ends with this status.
struct ParserExit {
    int status;
};

// Parses the arguments. Help and version go to standard output (status 0), a
// diagnostic with the usage to standard error (status 2).
std::variant<Cli, ParserExit> parse_command_line(int argc, const char* const* argv);

}  // namespace varnelo
