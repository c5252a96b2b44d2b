// Memory of the supervisor over many configuration changes. Runs the
// supervisor in this process against the local vendor with a configuration
// poll of 20 ms, publishes a new configuration each time the core has taken
// the last one, and samples this process's memory every 100 changes.
// Usage: bench_config_changes <demo-core> [changes, default 1000]
// Needs root (the simulator's name servers listen on port 53). The
// supervisor's and the cores' lines go to a log that is shown on failure.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core_records.hpp"
#include "supervisor_runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/vendor_sim.hpp"

namespace {

using namespace varnelo;
using namespace std::chrono_literals;

constexpr std::string_view CONFIG_ID = "bench0changes000";
constexpr long SAMPLE_EVERY = 100;
// One change takes a few tens of milliseconds; this bounds a stuck one.
constexpr auto CHANGE_LIMIT = 30s;
// The whole run must end in time even on a loaded machine.
constexpr auto RUN_LIMIT = 110s;

struct Memory {
    long rss_kib = 0;
    long hwm_kib = 0;
    // What malloc has handed out and not had back: grows with any leak,
    // whatever the allocator keeps resident.
    long heap_in_use_kib = 0;
};

Memory own_memory() {
    std::ifstream status("/proc/self/status");
    Memory memory;
    memory.heap_in_use_kib = static_cast<long>(::mallinfo2().uordblks / 1024);
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> memory.rss_kib;
        } else if (key == "VmHWM:") {
            status >> memory.hwm_kib;
        }
    }
    return memory;
}

void print_sample(FILE* figures, long changes, const Memory& memory,
                  std::chrono::steady_clock::duration elapsed) {
    std::fprintf(figures, "%7ld  %9ld  %9ld  %8ld  %9.1f\n", changes, memory.rss_kib,
                 memory.hwm_kib, memory.heap_in_use_kib,
                 std::chrono::duration<double>(elapsed).count());
    std::fflush(figures);
}

// The demo core as the vendor would serve it: marked with a version and
// padded to the smallest size the launcher accepts.
std::string core_image(const std::filesystem::path& demo_core) {
    std::string image = testing::read_whole_file(demo_core) + "\nVARNELO-DEMO-CORE-VERSION=bench\n";
    image.resize(std::max<std::size_t>(image.size(), 1024 * 1024), '\0');
    return image;
}

std::string configuration(long revision) {
    return "config-changes bench, revision=" + std::to_string(revision);
}

SupervisorSettings settings_for(const testing::VendorSim& sim,
                                const std::filesystem::path& resolv_conf) {
    net::NetworkSettings network;
    network.trusted_roots_pem = testing::read_whole_file(testing::vendor_sim_ca());
    network.resolver.resolv_conf = resolv_conf;
    network.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };

    SupervisorSettings settings;
    settings.config_service.base_url = sim.url("/config");
    settings.config_service.network = network;
    settings.config_service.keys =
        KeyLookupSettings{"txt.varnelo.test", resolv_conf, sim.fallback_dns_server()};
    settings.software.software_base_url = sim.url("/software");
    settings.software.download_domain = "varnelo.test";
    settings.software.network = std::move(network);
    settings.config_poll_interval = 20ms;
    return settings;
}

// Sends this process's standard output and error to `log`; returns a stream
// on the original standard output for the figures.
FILE* divert_output(const std::filesystem::path& log) {
    FILE* figures = ::fdopen(::dup(STDOUT_FILENO), "w");
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    return figures;
}

// Waits until a core has received `revision`.
bool wait_for_revision(bench::CoreRecords& records, long revision) {
    const auto deadline = std::chrono::steady_clock::now() + CHANGE_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto latest = records.take_latest_revision(); latest && *latest >= revision) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

int fail(FILE* figures, const std::string& what, const std::filesystem::path& log) {
    std::fprintf(figures, "FAILED: %s; the run's output:\n%s\n", what.c_str(),
                 testing::read_whole_file(log).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bench_config_changes <demo-core> [changes]\n", stderr);
        return 2;
    }
    const long changes = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
    testing::TempDir work("bench-changes-");
    const auto home = work.path() / "home";
    const auto records_dir = work.path() / "cores";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(records_dir);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("DEMO_CORE_RECORD_DIR", records_dir.c_str(), 1);
    const auto log = work.path() / "run.log";
    FILE* figures = divert_output(log);

    testing::VendorSim sim;
    sim.publish_file("core", core_image(argv[1]));
    sim.publish_software(CONFIG_ID, sim.url("/files/core", "dl.varnelo.test"));
    sim.publish_config(CONFIG_ID, configuration(0));
    bench::CoreRecords records(records_dir);

    const auto started = std::chrono::steady_clock::now();
    bench::SupervisorRuntime run(std::string(CONFIG_ID),
                                 settings_for(sim, sim.write_resolv_conf(work.path())));
    if (!wait_for_revision(records, 0)) {
        return fail(figures, "the first core did not start", log);
    }
    std::fputs("changes  VmRSS KiB  VmHWM KiB  heap KiB  elapsed s\n", figures);
    print_sample(figures, 0, own_memory(), std::chrono::steady_clock::now() - started);
    for (long revision = 1; revision <= changes; ++revision) {
        sim.publish_config(CONFIG_ID, configuration(revision));
        if (!wait_for_revision(records, revision)) {
            return fail(figures, "no core got revision " + std::to_string(revision), log);
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (revision % SAMPLE_EVERY == 0 || revision == changes) {
            print_sample(figures, revision, own_memory(), elapsed);
        }
        if (elapsed > RUN_LIMIT) {
            return fail(figures, "out of time after " + std::to_string(revision) + " changes", log);
        }
    }
    // Ctrl-C, as a person would stop it: the supervisor stops the core and ends.
    ::kill(::getpid(), SIGINT);
    auto outcome = run.wait_for_end(30s);
    if (!outcome || !*outcome) {
        return fail(figures, "the supervisor did not end cleanly on SIGINT", log);
    }
    std::fclose(figures);
    return 0;
}
