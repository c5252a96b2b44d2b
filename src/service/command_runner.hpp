#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varnelo {

// How long a service manager's tool may run before it is killed. Stopping a
// service can legitimately take a while (systemd allows 90 s by default).
inline constexpr std::chrono::seconds COMMAND_TIME_LIMIT{300};

// What a finished command left behind.
struct CommandOutput {
    // The exit status; nothing when a signal ended the command.
    std::optional<int> exit_status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs the service managers' tools: found on the given search path, standard
// input empty, both output streams captured, waited for.
class CommandRunner {
  public:
    explicit CommandRunner(std::string search_path,
                           std::chrono::milliseconds time_limit = COMMAND_TIME_LIMIT);

    const std::string& search_path() const { return search_path_; }

    // Fails only when the command cannot be started (the operating-system
    // error) or overruns the time limit, in which case it is killed.
    Result<CommandOutput> capture(std::string_view program,
                                  const std::vector<std::string>& args) const;

    // The standard output as text when the command exits with status 0;
    // otherwise "Command failed with exit code {}: {}" with the status (-1 for
    // a signal) and the standard error, else the standard output, else
    // "Failed to execute command with no output".
    Result<std::string> run(std::string_view program, const std::vector<std::string>& args) const;

  private:
    std::string search_path_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace varnelo
