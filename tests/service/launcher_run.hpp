#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnelo::testing {

struct LauncherOutcome {
    int status = -1;
    // Log lines without their timestamp, e.g. "[varnelo-launcher][info] …".
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// The service directories a launcher run sees: tmpfs mounts over
// /etc/systemd/system and /etc/init.d in a private mount namespace, filled
// from `seed` before the run and copied to `result` after it, so the host's
// own directories are never touched.
struct ServiceDirectories {
    std::filesystem::path seed;
    std::filesystem::path result;
};

// Runs `program` (argv[0] as given) with `args` under `unshare --mount`, with
// only HOME and PATH in its environment.
LauncherOutcome run_launcher_isolated(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& home,
                                      const std::string& search_path,
                                      const ServiceDirectories& directories);

// Whether this host can run the isolated launcher: root, unshare and both
// service directories present.
bool can_isolate_service_directories(std::string& why_not);

}  // namespace varnelo::testing
