/*
 * Builds a CLI11 parser over the fields of a Cli and parses the arguments into it. Help, the
 * version and parse errors never reach the caller as a Cli. Their text is written to descriptor 1
 * or 2, and a ParserExit carrying the status is returned instead.
 */
#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <sstream>

#include "base/build_info.hpp"
#include "base/catalogue.hpp"
#include "base/log.hpp"

namespace varnelo {

std::variant<Cli, ParserExit> parse_command_line(int argc, const char* const* argv) {
    Cli cli;
    CLI::App parser{std::string(text(Msg::launcher_title)), "Cli"};
    if (argc > 0) {
        // Help shows only the file name, e.g. "/usr/sbin/launcher" shows as "launcher".
        parser.name(std::filesystem::path(argv[0]).filename().string());
    }
    parser.set_help_flag("-h,--help");
    parser.set_version_flag("-V,--version", std::string(LAUNCHER_VERSION));
    // Every option may be given once; a repeated flag is an error too.
    parser.add_flag("--install-service", cli.install_service)->multi_option_policy();
    parser.add_flag("--uninstall-service", cli.uninstall_service)->multi_option_policy();
    parser.add_flag("--run-as-service", cli.run_as_service)->multi_option_policy();
    parser.add_option("--ui-lang", cli.ui_lang)->option_text("LANG")->multi_option_policy();
    parser.add_option("--config-id", cli.config_id)
        ->option_text("CONFIG_ID")
        ->multi_option_policy();

    // CLI11 reports help and version by throwing. Their exception types derive from ParseError, so
    // they must be caught before it or they would be printed as errors with status 2.
    try {
        parser.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        write_whole(1, parser.help());
        return ParserExit{0};
    } catch (const CLI::CallForVersion&) {
        write_whole(1, std::string(LAUNCHER_VERSION) + "\n");
        return ParserExit{0};
    } catch (const CLI::ParseError& error) {
        std::ostringstream diagnostic;
        // The diagnostic comes first, then a blank line and the full usage.
        diagnostic << "error: " << error.what() << "\n\n" << parser.help();
        write_whole(2, diagnostic.str());
        return ParserExit{2};
    }
    return cli;
}

}  // namespace varnelo
