/*
 * Runs an external program with posix_spawn and collects its standard output and error, bounded in
 * size and in time. capture makes one pipe per stream and spawns the child with stdin from
 * /dev/null. It then polls both pipes and a pidfd until the child exits or the deadline passes.
 * Child kills and reaps the process on every early return, and run turns the captured result into
 * text or an error.
 */
#include "service/command_runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "service/executable_lookup.hpp"
#include "service/output_text.hpp"

namespace varnelo {
namespace {

// More than any service manager prints; the rest is read and dropped so the
// command never blocks on a full pipe.
constexpr std::size_t output_limit = 1 << 20;

// Wraps an errno-style code as an Error that carries its generic-category message.
Error os_failure(int code) {
    std::error_code ec(code, std::generic_category());
    return Error(ec.message(), ec);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of the child except through the dup2 actions, whose
    // copies do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return os_failure(errno);
    }
    // Only our end is non-blocking; the command gets an ordinary pipe.
    ::fcntl(fds[1], F_SETFL, 0);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A started child that is killed and reaped unless it was waited for, so no
// early return leaves a process or a zombie behind.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // pid_ > 0 means the child has not been waited for yet; wait() sets it to -1, so this runs
        // at most once.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    pid_t pid() const { return pid_; }

    // The wait status; call only once the child has ended.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
};

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }

    // Standard input empty, standard output and error into the pipes, and
    // the signal state of a fresh process (the launcher ignores SIGPIPE).
    void prepare(int out_fd, int err_fd) {
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
        sigset_t signals;
        sigemptyset(&signals);
        ::posix_spawnattr_setsigmask(&attributes_, &signals);
        // After serving as the empty mask that unblocks everything, the same set now names
        // SIGPIPE, so the child starts with its default action instead of the inherited ignore.
        sigaddset(&signals, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes_, &signals);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Reads what is there now; false once the writer has closed its end.
bool drain(int fd, std::string& sink) {
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // room is zero once sink reaches output_limit, so further bytes are read and
            // discarded. For example, with 100 bytes of room left, an 8192-byte read keeps only
            // 100.
            std::size_t room = output_limit - std::min(output_limit, sink.size());
            sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the pipe is empty but still open. End of file or any other error
            // reports the stream as finished.
            return n < 0 && errno == EAGAIN;
        }
    }
}

}  // namespace

CommandRunner::CommandRunner(std::string search_path, std::chrono::milliseconds time_limit)
    : search_path_(std::move(search_path)), time_limit_(time_limit) {}

Result<CommandOutput> CommandRunner::capture(std::string_view program,
                                             const std::vector<std::string>& args) const {
    auto executable = find_executable(program, search_path_);
    if (!executable) {
        return os_failure(ENOENT);
    }
    auto out = make_pipe();
    auto err = make_pipe();
    if (!out || !err) {
        // The pipe that failed supplies the error; a pipe that was made is closed by its UniqueFd.
        return !out ? std::move(out).error() : std::move(err).error();
    }
    SpawnSetup setup;
    setup.prepare(out->write_end.get(), err->write_end.get());
    std::string name(program);
    std::vector<char*> argv{name.data()};
    // posix_spawn takes non-const char pointers, so the arguments are copied into mutable strings
    // that outlive the call.
    std::vector<std::string> arg_copies(args);
    for (auto& arg : arg_copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // The deadline is set before the spawn, so the spawn's own time counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, executable->c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ);
    if (spawned != 0) {
        return os_failure(spawned);
    }
    // From here on, every return kills and reaps the child through Child's destructor.
    Child child(pid);
    // Closing our copies of the write ends lets the pipes report end of file once the child and
    // its descendants close theirs.
    out->write_end.reset();
    err->write_end.reset();
    // The exit is watched apart from the pipes: a service the command starts
    // may inherit them and keep them open long after the command is done.
    UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (exit_watch.get() < 0) {
        return os_failure(errno);
    }

    CommandOutput output;
    pollfd watched[3] = {{out->read_end.get(), POLLIN, 0},
                         {err->read_end.get(), POLLIN, 0},
                         {exit_watch.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    // The loop ends only when the pidfd turns readable, meaning the child has exited. A pipe that
    // reaches end of file gets fd -1, which poll ignores.
    while (watched[2].revents == 0) {
        // Rounded up, so 0.4 ms left becomes a 1 ms timeout instead of a zero timeout that would
        // spin.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            return Error(fmt::format("Command {} did not finish within {} seconds", program,
                                     std::chrono::ceil<std::chrono::seconds>(time_limit_).count()));
        }
        if (::poll(watched, 3, static_cast<int>(remaining.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0 && !drain(watched[i].fd, *sinks[i])) {
                watched[i].fd = -1;
            }
        }
    }
    // One last read collects what was already buffered when the exit was seen. Nothing later is
    // awaited, since descendants may hold the pipes open.
    for (int i = 0; i < 2; ++i) {
        if (watched[i].fd >= 0) {
            drain(watched[i].fd, *sinks[i]);
        }
    }
    int status = child.wait();
    if (WIFEXITED(status)) {
        output.exit_status = WEXITSTATUS(status);
    }
    return output;
}

Result<std::string> CommandRunner::run(std::string_view program,
                                       const std::vector<std::string>& args) const {
    auto output = capture(program, args);
    if (!output) {
        return std::move(output).error();
    }
    if (output->exit_status == 0) {
        return decode_output_text(output->stdout_bytes);
    }
    std::string message = decode_output_text(output->stderr_bytes);
    // trim is used only for the emptiness test; the message keeps its original whitespace.
    if (trim(message).empty()) {
        message = decode_output_text(output->stdout_bytes);
    }
    if (trim(message).empty()) {
        message = "Failed to execute command with no output";
    }
    return Error(fmt::format("Command failed with exit code {}: {}",
                             output->exit_status.value_or(-1), message));
}

}  // namespace varnelo
