#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnelo::tests {

struct ProcessOutcome {
    int exit_status = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

struct ProcessRequest {
    std::string program;
    std::vector<std::string> argv;  // argv[0] included
    std::vector<std::string> env;   // NAME=value, the whole environment
    bool close_stdout = false;
};

// Runs the program to completion, capturing both streams.
ProcessOutcome run_process(const ProcessRequest& request);

}  // namespace varnelo::tests
