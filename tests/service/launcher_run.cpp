/*
 * Runs a launcher binary in a private mount namespace through unshare --mount. There a shell
 * script mounts tmpfs over the systemd unit and init script directories and fills them from a seed
 * tree. It then runs the launcher with only HOME and PATH, copies the directories' contents to a
 * result tree, and exits with the launcher's status. Each output stream is split into lines with
 * any leading timestamp removed. A separate check reports whether the host can do this.
 */
#include "service/launcher_run.hpp"

#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>

#include "service/command_runner.hpp"

namespace varnelo::testing {
namespace {

// This search path is used for unshare and for the tools the script calls; the launcher gets its
// own path through $4.
constexpr const char* tool_path = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* system_unit_dir = "/etc/systemd/system";
constexpr const char* init_script_dir = "/etc/init.d";

// $1 seed, $2 result, $3 HOME, $4 PATH for the launcher, then the launcher's
// command line. Mount failures end the script before the launcher runs.
constexpr const char* isolation_script = R"(set -e
mount -t tmpfs -o mode=0755 varnelo-test /etc/systemd/system
mount -t tmpfs -o mode=0755 varnelo-test /etc/init.d
cp -a "$1/systemd/." /etc/systemd/system/
cp -a "$1/init.d/." /etc/init.d/
result=$2 home=$3 launcher_path=$4
shift 4
set +e
env -i HOME="$home" PATH="$launcher_path" "$@"
status=$?
cp -a /etc/systemd/system/. "$result/systemd/"
cp -a /etc/init.d/. "$result/init.d/"
exit $status
)";

// Removes a leading timestamp of this exact shape, with seven fractional digits and a numeric
// offset, together with the space after it. Lines without one are kept whole.
std::vector<std::string> log_lines(const std::string& text) {
    static const std::regex timestamp(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}[+-]\d{2}:\d{2} )");
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(std::regex_replace(line, timestamp, ""));
    }
    return lines;
}

}  // namespace

LauncherOutcome run_launcher_isolated(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& home,
                                      const std::string& search_path,
                                      const ServiceDirectories& directories) {
    // Both subtrees must exist: the script copies from the seed ones with set -e in force and
    // copies into the result ones at the end.
    for (const auto* sub : {"systemd", "init.d"}) {
        std::filesystem::create_directories(directories.seed / sub);
        std::filesystem::create_directories(directories.result / sub);
    }
    // After -c and the script, 'isolate' becomes the script's $0. Seed, result, home and path are
    // then $1 to $4, and the program with its args follows.
    std::vector<std::string> command{"--mount",
                                     "sh",
                                     "-c",
                                     isolation_script,
                                     "isolate",
                                     directories.seed.string(),
                                     directories.result.string(),
                                     home.string(),
                                     search_path,
                                     program.string()};
    command.insert(command.end(), args.begin(), args.end());
    // A 120 s limit keeps a hung launcher from stalling the suite.
    auto run = CommandRunner(tool_path, std::chrono::seconds(120)).capture("unshare", command);
    // Only a failure to run unshare throws; a non-zero status from the launcher or the script
    // comes back in LauncherOutcome.
    if (!run) {
        throw std::runtime_error("cannot run unshare: " + run.error().chain());
    }
    // A run ended by a signal has no exit status and is reported as -1.
    return LauncherOutcome{run->exit_status.value_or(-1), log_lines(run->stdout_bytes),
                           log_lines(run->stderr_bytes)};
}

// Stores the first failing reason in why_not and returns false; it returns true only when all
// three checks pass.
bool can_isolate_service_directories(std::string& why_not) {
    if (::geteuid() != 0) {
        why_not = "needs root for unshare --mount and the launcher's privilege check";
    } else if (::access("/usr/bin/unshare", X_OK) != 0) {
        why_not = "unshare is not installed";
    } else if (!std::filesystem::is_directory(system_unit_dir) ||
               !std::filesystem::is_directory(init_script_dir)) {
        why_not = "this host lacks /etc/systemd/system or /etc/init.d to mount over";
    } else {
        return true;
    }
    return false;
}

}  // namespace varnelo::testing
