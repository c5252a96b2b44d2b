// Downloads a large core from the local vendor and reports the launcher
// side's peak memory and throughput, beside curl fetching the same file.
// Usage: bench_download_rss [size in MiB, default 200]

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "software_updater/core_paths.hpp"
#include "software_updater/download_core.hpp"
#include "support/temp_dir.hpp"
#include "support/vendor_sim.hpp"

namespace {

using namespace varnelo;

constexpr std::size_t MiB = 1024 * 1024;

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Written piece by piece, so the bench itself never holds the file.
void write_core(const std::filesystem::path& path, std::size_t mib) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string piece(MiB, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < mib; ++i) {
        for (auto& byte : piece) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
}

double curl_seconds(const testing::VendorSim& sim, const std::string& url) {
    const std::string command = "curl -s -o /dev/null --cacert '" +
                                testing::vendor_sim_ca().string() +
                                "' --resolve dl.varnelo.test:" + std::to_string(sim.https_port()) +
                                ":127.0.0.1 -w '%{time_total}' '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::atof(line) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    testing::VendorSim sim;
    testing::TempDir net_dir("bench-net-");
    testing::TempDir data_dir("bench-data-");
    write_core(sim.file_path("core"), mib);

    SoftwareUpdaterSettings settings;
    settings.download_domain = "varnelo.test";
    settings.network.trusted_roots_pem = testing::read_whole_file(testing::vendor_sim_ca());
    settings.network.resolver.resolv_conf = sim.write_resolv_conf(net_dir.path());
    settings.network.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    settings.download_timeout = std::chrono::seconds(600);
    const std::string url = sim.url("/files/core", "dl.varnelo.test");
    const boost::urls::url download_url(*boost::urls::parse_uri(url));
    const auto stage = core_paths(data_dir.path(), "bench").stage_file;

    const long rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    boost::asio::io_context io;
    std::optional<Result<void>> outcome;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            outcome.emplace(
                co_await download_core(settings, download_url, stage, std::nullopt, true));
        },
        [](std::exception_ptr error) {
            if (error) {
                std::rethrow_exception(error);
            }
        });
    io.run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome || !*outcome) {
        std::cerr << "download failed: " << (outcome ? outcome->error().chain() : "no outcome")
                  << "\n";
        return 1;
    }
    const double curl = curl_seconds(sim, url);
    std::cout << "core size:            " << mib << " MiB\n"
              << "peak RSS before:      " << rss_before << " KiB\n"
              << "peak RSS after:       " << peak_rss_kib() << " KiB\n"
              << "peak RSS growth:      " << peak_rss_kib() - rss_before << " KiB\n"
              << "download + verify:    " << seconds << " s (" << mib / seconds << " MiB/s)\n"
              << "curl, same file:      " << curl << " s (" << mib / curl << " MiB/s)\n";
    return 0;
}
