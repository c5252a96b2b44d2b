// A stand-in for the vendor's core component, for the demo and the end-to-end
// tests: it reads its configuration from standard input, says what it got,
// and runs until it is asked to stop.
//
// If DEMO_CORE_RECORD_DIR is set, each start also leaves a record there:
// <pid>.stdin (the bytes received) and <pid>.info (environment facts).

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_sigterm(int) {
    stop_requested = 1;
}

// The demo publishes versions of this program with a marker appended to the
// file; report it so a person can see which core runs.
std::string own_version() {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    // The marker starts a line of its own, which the copy of the text in this
    // program's constants does not.
    const std::string marker = std::string(1, '\n') + "VARNELO-DEMO-CORE-VERSION=";
    auto found = content.rfind(marker);
    if (found == std::string::npos) {
        return "unversioned";
    }
    auto start = found + marker.size();
    auto end = content.find_first_of("\n\0", start, 2);
    return content.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void record(const std::string& dir, const std::string& received) {
    std::string base = dir + "/" + std::to_string(::getpid());
    std::ofstream(base + ".stdin", std::ios::binary) << received;
    char cwd[4096] = {};
    const char* run_by = std::getenv("RUN_BY_LAUNCHER");
    std::ofstream(base + ".info") << "run_by_launcher=" << (run_by ? run_by : "") << "\n"
                                  << "ppid=" << ::getppid() << "\n"
                                  << "pgid=" << ::getpgrp() << "\n"
                                  << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "") << "\n";
}

}  // namespace

int main() {
    std::signal(SIGTERM, on_sigterm);
    std::string received((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
    if (const char* dir = std::getenv("DEMO_CORE_RECORD_DIR")) {
        record(dir, received);
    }
    std::printf("[demo core %s] started with a configuration of %zu bytes: %s\n",
                own_version().c_str(), received.size(), received.c_str());
    std::fflush(stdout);
    while (!stop_requested) {
        ::pause();
    }
    std::printf("[demo core] stopping\n");
    return 0;
}
