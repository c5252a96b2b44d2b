/*
 * Implements the process-test helpers: a self-removing temporary directory, installing the test
 * core, reading and polling files, and parsing key=value reports. It also counts this process's
 * children and open descriptors from /proc. Loading this file sets SIGPIPE to ignored for the
 * whole test binary.
 */
#include "supervisor/process_test_support.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnelo::testing {
namespace {

// Like the launcher: a write into a pipe whose reader is gone fails with EPIPE
// instead of ending the process.
const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    // Returning a value lets the lambda run during static initialisation, before any test starts.
    return true;
}();

}  // namespace

TempDir::TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is held in a
    // writable std::string.
    std::string pattern = (std::filesystem::temp_directory_path() / "varnelo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path install_test_core(const std::filesystem::path& directory,
                                        const std::string& name) {
    std::filesystem::create_directories(directory);
    std::filesystem::path core = directory / name;
    // overwrite_existing lets a test reinstall under the same name, as the envelope test does in
    // every round.
    std::filesystem::copy_file(VARNELO_TEST_CORE, core,
                               std::filesystem::copy_options::overwrite_existing);
    // Setting 0755 exactly makes the copy executable regardless of the source file's mode.
    std::filesystem::permissions(core, std::filesystem::perms(0755));
    return core;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                         std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms on the calling thread. A file that exists but is still being written is
    // returned as it was read at that moment.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto content = read_file(path)) {
            return content;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::map<std::string, std::string> parse_report(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) {
            // Lines without '=' are skipped, and the first '=' splits the line, so values may
            // themselves contain '='. A repeated key keeps its last value.
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        auto stat = read_file(entry.path() / "stat");
        // A process can vanish between listing and reading, so a missing stat is skipped.
        if (!stat) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold anything but ')'.
        std::istringstream rest(stat->substr(stat->rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        // After comm come the state letter and then the parent pid.
        rest >> state >> parent;
        if (parent == ::getpid()) {
            children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

std::size_t open_descriptor_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        // The directory iterator's own open descriptor is included in the count. It is present on
        // every call, so comparisons against a baseline stay consistent.
        ++count;
    }
    return count;
}

}  // namespace varnelo::testing
