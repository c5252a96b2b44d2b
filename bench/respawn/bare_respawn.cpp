// The floor under a restart of the core: stop the running core with SIGTERM,
// reap it, fork+exec a new one with the envelope on a pipe to its standard
// input, and read its greeting, with nothing else around it.
// Usage: bench_bare_respawn <core> <envelope file> [rounds, default 20]
// Prints the time of each respawn in milliseconds, one per line.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace {

// A core that does not greet within this is broken, not slow.
constexpr int GREETING_LIMIT_MS = 10000;

struct Core {
    pid_t pid = -1;
    int output = -1;
};

Core start(const char* program, const std::string& envelope) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    for (std::size_t written = 0; written < envelope.size();) {
        const ssize_t count =
            ::write(input[1], envelope.data() + written, envelope.size() - written);
        if (count < 0 && errno != EINTR) {
            break;
        }
        written += count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    ::close(input[1]);
    return Core{pid, output[0]};
}

// Reads the core's output up to the end of its first line.
bool wait_for_greeting(const Core& core) {
    pollfd readable{core.output, POLLIN, 0};
    char byte = 0;
    while (byte != '\n') {
        if (::poll(&readable, 1, GREETING_LIMIT_MS) != 1 || ::read(core.output, &byte, 1) != 1) {
            return false;
        }
    }
    return true;
}

void stop(const Core& core) {
    ::kill(core.pid, SIGTERM);
    int status = 0;
    ::waitpid(core.pid, &status, 0);
    ::close(core.output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_bare_respawn <core> <envelope file> [rounds]\n", stderr);
        return 2;
    }
    const std::string envelope = varnelo::testing::read_whole_file(argv[2]);
    const long rounds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 20;
    Core core = start(argv[1], envelope);
    if (!wait_for_greeting(core)) {
        std::fputs("the first core did not greet\n", stderr);
        stop(core);
        return 1;
    }
    for (long round = 0; round < rounds; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        stop(core);
        core = start(argv[1], envelope);
        if (!wait_for_greeting(core)) {
            std::fputs("a core did not greet\n", stderr);
            stop(core);
            return 1;
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - begin;
        std::printf("%.3f\n", took.count());
    }
    stop(core);
    return 0;
}
