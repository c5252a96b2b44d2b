/*
 * Runs a child process to completion for tests. The child gets /dev/null on stdin and pipes on
 * stdout and stderr, or no stdout at all when asked, and execs with exactly the given argv and
 * environment. The parent polls both pipes until each reaches end of file, then reaps the child.
 */
#include "app/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace varnelo::tests {
namespace {

// The pointers point into items and end with a null, so items must outlive the execve call.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (const auto& item : items) {
        pointers.push_back(const_cast<char*>(item.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) {
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    // O_CLOEXEC keeps the original pipe descriptors out of the executed program; the dup2 copies
    // on 1 and 2 do not carry the flag.
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    auto argv = c_strings(request.argv);
    auto envp = c_strings(request.env);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, STDIN_FILENO);
        if (request.close_stdout) {
            ::close(STDOUT_FILENO);
        } else {
            ::dup2(out_pipe[1], STDOUT_FILENO);
        }
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::execve(request.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProcessOutcome outcome;
    std::array<pollfd, 2> streams{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
    int open_streams = 2;
    while (open_streams > 0) {
        // Sixty seconds without output, or a poll error, kills the child and stops reading; the
        // outcome keeps what was read so far.
        if (::poll(streams.data(), streams.size(), 60'000) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            ssize_t n = ::read(streams[i].fd, buffer.data(), buffer.size());
            // Zero is end of file and a negative count an error; either retires the stream by
            // setting its fd to -1, which poll then ignores.
            if (n <= 0) {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            } else {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& stream : streams) {
        if (stream.fd >= 0) {
            ::close(stream.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace varnelo::tests
