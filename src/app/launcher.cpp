#include "app/launcher.hpp"

#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cli.hpp"
#include "app/modes.hpp"
#include "base/build_info.hpp"
#include "base/catalogue.hpp"
#include "base/language.hpp"
#include "base/log.hpp"
#include "supervisor/config_id.hpp"

namespace asio = boost::asio;

namespace varnelo {
namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;

asio::awaitable<int> run_front_end(int argc, const char* const* argv) {
    auto parsed = parse_command_line(argc, argv);
    if (auto* parser_exit = std::get_if<ParserExit>(&parsed)) {
        co_return parser_exit->status;
    }
    const Cli& cli = std::get<Cli>(parsed);

    set_current_lang(choose_ui_lang(cli.ui_lang));
    write_whole(STDOUT_FILENO, format(Msg::banner, DISPLAY_VERSION) + "\n");

    if (::geteuid() != 0) {
        // The error value of this refusal is privileged_access_required; only
        // the log line is shown.
        log_error(text(Msg::insufficient_privileges));
        co_return exit_failure;
    }
    if (cli.install_service && cli.uninstall_service) {
        log_error(text(Msg::invalid_arguments));
        co_return exit_failure;
    }

    std::optional<std::string_view> first_argument;
    if (argc > 0) {
        first_argument = argv[0];
    }
    auto config_id = resolve_config_id(cli.config_id, first_argument);
    if (!config_id) {
        write_whole(STDERR_FILENO, config_id.error().message() + "\n");
        co_return exit_failure;
    }

    Result<void> outcome;
    if (cli.install_service) {
        outcome = run_install_mode(*config_id);
    } else if (cli.uninstall_service) {
        outcome = run_uninstall_mode(*config_id);
    } else {
        outcome = co_await run_supervisor_mode(*config_id, cli.run_as_service);
    }
    if (!outcome) {
        log_error(text(Msg::fatal_error));
        co_return exit_failure;
    }
    co_return exit_success;
}

unsigned worker_count() {
    unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

}  // namespace

int run_launcher(int argc, const char* const* argv) {
    const unsigned workers = worker_count();
    asio::io_context runtime(static_cast<int>(workers));
    std::promise<int> front_end_status;
    std::future<int> status = front_end_status.get_future();
    // The front end and the tasks it starts share one strand: their steps
    // never run at the same time, whichever worker runs them.
    asio::co_spawn(asio::make_strand(runtime), run_front_end(argc, argv),
                   [&front_end_status](std::exception_ptr failure, int code) {
                       // An exception escaping the front end is a bug; it
                       // still ends the launcher as a failure.
                       front_end_status.set_value(failure ? exit_failure : code);
                   });

    // The worker threads live as long as the launcher: a child forked from
    // one of them keeps its parent-death signal tied to a live thread.
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            threads.emplace_back([&runtime] { runtime.run(); });
        }
    } catch (const std::system_error&) {
        std::fputs("Failed building the Runtime\n", stderr);
        std::abort();
    }

    const int code = status.get();
    runtime.stop();
    for (auto& thread : threads) {
        thread.join();
    }
    return code;
}

}  // namespace varnelo
