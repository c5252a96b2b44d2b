#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace varnelo {

// Everything a child needs between fork and exec, prepared in advance: the
// child of a multi-threaded process may only make async-signal-safe calls.
struct ChildPlan {
    std::string program;                   // given to execve as is
    std::vector<std::string> arguments;    // argv, starting with argv[0]
    std::vector<std::string> environment;  // "NAME=value" entries
    std::optional<std::string> working_directory;
    int standard_input = -1;         // becomes fd 0 when set
    bool own_process_group = false;  // setpgid(0, 0)
    bool die_with_parent = false;    // SIGKILL when the forking thread ends
    bool detach = false;             // exec in a grandchild nobody waits for
};

// A forked child. `exec_report` is the read end of a close-on-exec pipe: end
// of file once the program runs, or the child's errno (an int) when setting up
// or exec failed; the child then exits with status 127.
struct ForkedChild {
    pid_t pid;
    UniqueFd exec_report;
};

// The process's own environment, with `name` set to `value` (replacing it).
std::vector<std::string> environment_with(const std::string& name, const std::string& value);
// The process's own environment.
std::vector<std::string> current_environment();

// Forks a child that sets itself up as `plan` says and execs. A detached child
// forks once more and exits at once (it has been reaped when this returns);
// the grandchild execs, so no zombie is left behind whatever the caller does.
Result<ForkedChild> fork_child(const ChildPlan& plan);

// Blocks until the report arrives: 0 when the program runs, else its errno.
int read_exec_report(int fd);

}  // namespace varnelo
