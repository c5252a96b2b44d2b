/*
 * Runs a helper program as a forked child whose standard input is /dev/null and whose standard
 * output and error are appended to a log, and tracks when it ends. The constructor prepares
 * everything, forks and execs. running() polls with a non-blocking waitpid and records a reap in
 * reaped_. stop() uses running() to escalate from SIGTERM to SIGKILL.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace varnelo::testing {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

int open_or_throw(const char* path, int flags) {
    // O_CLOEXEC keeps these descriptors out of the exec'd program; only the dup2 copies, which
    // lack the flag, survive exec.
    int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), std::string("open ") + path);
    }
    return fd;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output_log) {
    // Everything the child needs is prepared before fork: between fork and exec
    // only async-signal-safe calls are allowed in a threaded test process.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    Fd input(open_or_throw("/dev/null", O_RDONLY));
    Fd output(open_or_throw(output_log.c_str(), O_WRONLY | O_CREAT | O_APPEND));
    pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        // A test that crashes must not leave its helpers running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl ran, no signal would ever come, so the child quits
        // instead of outliving it.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(input.get(), STDIN_FILENO);
        dup2(output.get(), STDOUT_FILENO);
        dup2(output.get(), STDERR_FILENO);
        // Leaves only the three standard descriptors open in the exec'd program.
        close_range(3, ~0U, 0);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the atexit handlers and buffered streams
        // copied from the parent.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    pid_t result = waitpid(pid_, &status, WNOHANG);
    // A result of 0 means the child still runs. ECHILD means there is no such child left to wait
    // for, so it counts as ended just like a reap.
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        reaped_ = true;
    }
    return !reaped_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) {
        return;
    }
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    // Polls every 20 ms until the child ends or the grace period runs out.
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        // A blocking wait after SIGKILL reaps the child before stop returns, so a later running()
        // answers false without calling waitpid.
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
}

}  // namespace varnelo::testing
