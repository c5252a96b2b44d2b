#pragma once

namespace varnelo {

// The whole launcher: starts the task runtime, runs the front end on it and
// returns the process exit status.
int run_launcher(int argc, const char* const* argv);

}  // namespace varnelo
