#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace varnelo::testing {

// A helper program run beside a test. Its standard output and error go to a log
// file, its standard input is /dev/null, and it dies with the thread that started
// it. The destructor stops it (SIGTERM, then SIGKILL after a grace period) and
// reaps it.
class ChildProcess {
  public:
    // argv[0] is the program path. Throws std::system_error when it cannot start.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output_log);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the process has ended; reaps it then.
    bool running();
    // Idempotent.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace varnelo::testing
