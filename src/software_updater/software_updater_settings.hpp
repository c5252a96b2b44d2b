#pragma once

#include <chrono>
#include <string>

#include "net/http_client.hpp"

namespace varnelo {

// Where the core comes from and how long each step may take. Only the front
// end fills the endpoints from build-time values; tests point them at the
// local vendor and shorten the intervals.
struct SoftwareUpdaterSettings {
    // The software service, e.g. "https://api.example/software".
    std::string software_base_url;
    // Every download host must be this domain or lie under it.
    std::string download_domain;
    net::NetworkSettings network;
    // The software service request and the update probe.
    std::chrono::steady_clock::duration service_request_timeout = std::chrono::seconds(10);
    // Each request of a download, body included.
    std::chrono::steady_clock::duration download_timeout = std::chrono::seconds(120);
    // From the end of one update check to the start of the next.
    std::chrono::steady_clock::duration update_check_interval = std::chrono::seconds(1800);
};

}  // namespace varnelo
