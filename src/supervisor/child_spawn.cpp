/*
 * Forks children that prepare themselves from a ChildPlan and then exec, reporting failure back
 * through a close-on-exec pipe. fork_child builds argv, envp, an empty signal mask and a default
 * action before forking, so the child uses only prebuilt data and async-signal-safe calls. On any
 * failure the child writes its errno into the pipe and exits 127. A successful execve closes the
 * write end instead, so read_exec_report sees end of file. The environment helpers copy environ as
 * "NAME=value" strings.
 */
#include "supervisor/child_spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace varnelo {
namespace {

// The pointers borrow each string's buffer, so `strings` must outlive them unchanged; the trailing
// null ends the array, as execve needs.
std::vector<char*> pointers_to(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The int goes out as raw bytes; read_exec_report reads anything shorter than an int as 0.
[[noreturn]] void fail_in_child(int report_fd, int error) {
    [[maybe_unused]] ssize_t ignored = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_program(const ChildPlan& plan, char* const* argv, char* const* envp,
                                 int report_fd, const sigset_t& empty_mask,
                                 const struct sigaction& default_action) {
    // The intermediate child exits 0 at once, and fork_child reaps it. The grandchild inherits
    // report_fd, so its own setup or exec errors still reach the parent.
    if (plan.detach) {
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            fail_in_child(report_fd, errno);
        }
        if (grandchild > 0) {
            ::_exit(0);
        }
    }
    if (plan.standard_input >= 0) {
        // dup2 onto itself would keep close-on-exec, so clear it instead.
        int done =
            plan.standard_input == 0 ? ::fcntl(0, F_SETFD, 0) : ::dup2(plan.standard_input, 0);
        if (done < 0) {
            fail_in_child(report_fd, errno);
        }
    }
    if (plan.working_directory && ::chdir(plan.working_directory->c_str()) != 0) {
        fail_in_child(report_fd, errno);
    }
    // setpgid(0, 0) starts a new group whose id is the child's own pid.
    if (plan.own_process_group && ::setpgid(0, 0) != 0) {
        fail_in_child(report_fd, errno);
    }
    // The launcher ignores SIGPIPE and its worker threads block signals; the
    // program must start with neither.
    ::sigaction(SIGPIPE, &default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    // Whatever descriptor the rest of the launcher forgot to mark
    // close-on-exec (a socket, a previous core's pidfd) stays with us.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (plan.die_with_parent) {
        pid_t parent = ::getppid();
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            fail_in_child(report_fd, errno);
        }
        // The parent may have died before the line above took effect.
        if (::getppid() != parent) {
            ::_exit(1);
        }
    }
    ::execve(plan.program.c_str(), argv, envp);
    // execve returns only on failure.
    fail_in_child(report_fd, errno);
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    // A null environ gives an empty list.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
    std::vector<std::string> entries;
    std::string prefix = name + "=";
    for (std::string& entry : current_environment()) {
        // For name "PATH", every entry starting with "PATH=" is dropped but "PATHX=..." stays;
        // "PATH=value" is then appended last, so exactly one entry remains.
        if (entry.compare(0, prefix.size(), prefix) != 0) {
            entries.push_back(std::move(entry));
        }
    }
    entries.push_back(prefix + value);
    return entries;
}

Result<ForkedChild> fork_child(const ChildPlan& plan) {
    std::vector<char*> argv = pointers_to(plan.arguments);
    std::vector<char*> envp = pointers_to(plan.environment);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);

    int report[2];
    // Both ends close on exec: a successful execve closes the child's write end, which is what
    // makes the report end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return Error("failed to create a pipe", last_os_error());
    }
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    pid_t pid = ::fork();
    if (pid < 0) {
        return Error("failed to fork", last_os_error());
    }
    if (pid == 0) {
        become_program(plan, argv.data(), envp.data(), report_write.get(), empty_mask,
                       default_action);
    }
    // Without closing the parent's write end, the read end would never reach end of file and
    // read_exec_report would block forever.
    report_write.reset();
    // For a detached plan, `pid` is the intermediate child, already reaped here; the grandchild
    // that execs is not tracked.
    if (plan.detach) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return ForkedChild{pid, std::move(report_read)};
}

int read_exec_report(int fd) {
    int error = 0;
    std::size_t got = 0;
    // The loop handles partial reads and EINTR. Four bytes give the child's errno; end of file or
    // an error before that gives 0.
    while (got < sizeof error) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof error ? error : 0;
}

}  // namespace varnelo
