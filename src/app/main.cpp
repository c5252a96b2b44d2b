#include <csignal>

#include "app/launcher.hpp"

int main(int argc, char** argv) {
    // A write into a closed pipe must fail with EPIPE, not end the launcher.
    std::signal(SIGPIPE, SIG_IGN);
    return varnelo::run_launcher(argc, argv);
}
