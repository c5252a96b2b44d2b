/*
 * Sets up the settings that point configuration fetches at a local vendor simulator and reads back
 * the requests that simulator has logged. The constructor wires DNS, trust roots, the base URL and
 * key lookup to the simulator. The two helpers filter and wait on its request log.
 */
#include "config_service_fixture.hpp"

#include <thread>

namespace varnelo::testing {

ConfigServiceTest::ConfigServiceTest() {
    // The simulator writes a resolv.conf into the temporary directory so that key lookups reach
    // the simulator's own name server.
    const auto resolv_conf = sim_.write_resolv_conf(dir_.path());
    settings_.base_url = sim_.url("/config", "127.0.0.1");
    settings_.network.trusted_roots_pem = read_whole_file(vendor_sim_ca());
    settings_.network.resolver.resolv_conf = resolv_conf;
    // Proxies of the machine running the tests stay out of it.
    settings_.network.env = [](const char*) { return std::optional<std::string>(); };
    // The TXT name for the signing keys, the resolver file, and the simulator's fallback DNS
    // server.
    settings_.keys = {"txt.varnelo.test", resolv_conf, sim_.fallback_dns_server()};
}

// Copies the log on each call and keeps only requests whose path starts with "/config/".
boost::json::array ConfigServiceTest::config_requests() const {
    boost::json::array requests;
    for (auto& request : sim_.requests()) {
        if (request.as_object().at("path").as_string().starts_with("/config/")) {
            requests.push_back(request);
        }
    }
    return requests;
}

// Polls every 20 ms. It returns false once 60 seconds have passed without reaching count, so
// callers can fail instead of hanging.
bool ConfigServiceTest::wait_for_requests(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (config_requests().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace varnelo::testing
