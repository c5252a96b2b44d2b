#include "config_updater/config_client.hpp"

#include <cstdlib>

#include "base/log.hpp"

namespace varnelo {
namespace {

constexpr auto config_request_limit = std::chrono::seconds(10);

std::shared_ptr<net::HttpClient> build_client(boost::asio::any_io_executor executor,
                                              const net::NetworkSettings& network) {
    net::HttpClientOptions options;
    options.total_timeout = config_request_limit;
    options.follow_redirects = true;
    auto client = net::HttpClient::create(std::move(executor), network, options);
    if (!client) {
        log_error("failed to build the HTTP client: " + client.error().chain());
        // Other threads are running: leave without unwinding their state.
        std::_Exit(EXIT_FAILURE);
    }
    return std::move(*client);
}

}  // namespace

std::shared_ptr<net::HttpClient> config_client(boost::asio::any_io_executor executor,
                                               const net::NetworkSettings& network) {
    // Never destroyed: the client lives as long as the process, and running
    // its destructor after main would reach into an io_context already gone.
    static const auto* const client =
        new std::shared_ptr<net::HttpClient>(build_client(std::move(executor), network));
    return *client;
}

}  // namespace varnelo
