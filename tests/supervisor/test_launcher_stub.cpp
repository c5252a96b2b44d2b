// A small launcher for the tests that must kill or outlive a launcher:
//   start-core <core path>  starts the core, prints its pid, then waits to be killed
//   spawn-uninstall         calls spawn_uninstall_process and prints "started" or the error
//   --uninstall-service     (how spawn_uninstall_process starts us) writes its
//                           arguments and working directory to $VARNELO_TEST_MARKER
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "supervisor/core_process.hpp"

namespace asio = boost::asio;

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--uninstall-service") {
        char cwd[4096] = "";
        ::getcwd(cwd, sizeof cwd);
        std::string marker = ::getenv("VARNELO_TEST_MARKER");
        std::ofstream(marker + ".tmp") << "arguments=" << argc - 1 << " " << argv[1] << "\n"
                                       << "cwd=" << cwd << "\n";
        std::rename((marker + ".tmp").c_str(), marker.c_str());
        return 0;
    }
    if (mode == "spawn-uninstall") {
        auto started = varnelo::spawn_uninstall_process();
        std::printf("%s\n", started ? "started" : started.error().chain().c_str());
        return 0;
    }
    if (mode == "start-core" && argc == 3) {
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        asio::co_spawn(
            io,
            [core_path = std::string(argv[2])]() -> asio::awaitable<void> {
                static std::optional<varnelo::CoreProcess> core;
                // Named: g++ 12 destroys a braced temporary inside co_await twice.
                const varnelo::VerifiedConfig config{"data", "envelope"};
                auto started = co_await varnelo::start_core_process(core_path, config);
                if (!started) {
                    std::printf("error %s\n", started.error().chain().c_str());
                } else {
                    std::printf("%d\n", static_cast<int>(*started->pid()));
                    core.emplace(std::move(*started));
                }
                std::fflush(stdout);
            },
            [](std::exception_ptr) {});
        io.run();
    }
    return 2;
}
