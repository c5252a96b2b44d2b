#pragma once

#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_updater/client_identity.hpp"
#include "software_updater/software_updater_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/vendor_sim.hpp"

namespace varnelo::testing {

// What the updater tests share: the config-id they serve, the date the
// simulator publishes files under, and the size unit of their cores.
inline constexpr std::string_view config_id = "abcdefgh12345678";
inline constexpr const char* published_date = "Wed, 01 Jan 2025 00:00:00 GMT";
inline constexpr std::size_t MiB = 1024 * 1024;

// A test against the local vendor: its own simulator, a data directory, and
// settings that trust the simulator's CA and ask its name server.
class WithVendorSim : public ::testing::Test {
  protected:
    WithVendorSim() {
        settings.software_base_url = sim.url("/software");
        settings.download_domain = "varnelo.test";
        settings.network.trusted_roots_pem = read_whole_file(vendor_sim_ca());
        settings.network.resolver.resolv_conf = sim.write_resolv_conf(net_dir.path());
        // The proxy variables of whoever runs the tests must not reroute them.
        settings.network.env = [](const char*) -> std::optional<std::string> {
            return std::nullopt;
        };
    }

    boost::urls::url file_url(std::string_view name, std::string_view host = "dl.varnelo.test") {
        return boost::urls::url(
            *boost::urls::parse_uri(sim.url("/files/" + std::string(name), host)));
    }

    // The requests the simulator received whose path starts with `prefix`.
    std::vector<boost::json::object> requests(std::string_view prefix = "/") const {
        std::vector<boost::json::object> found;
        for (const auto& request : sim.requests()) {
            const auto& object = request.as_object();
            if (std::string_view(object.at("path").as_string()).starts_with(prefix)) {
                found.push_back(object);
            }
        }
        return found;
    }

    // A request header, or nothing.
    static std::optional<std::string> header(const boost::json::object& request,
                                             std::string_view name) {
        const auto* value = request.at("headers").as_object().if_contains(name);
        if (!value) {
            return std::nullopt;
        }
        return std::string(value->as_string());
    }

    VendorSim sim;
    TempDir net_dir{"sw-net-"};
    TempDir data_dir{"sw-data-"};
    SoftwareUpdaterSettings settings;
    ClientIdentity identity{"edge 01", "machine-1", "linux", "x86_64", "4.0.4-cef2db86"};
};

// Bytes that differ from one seed to the next and do not repeat in short
// cycles, so a misplaced range shows up as a wrong MD5.
inline std::string core_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace varnelo::testing
