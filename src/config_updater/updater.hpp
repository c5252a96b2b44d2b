#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <variant>

#include "config_updater/client_identity.hpp"
#include "config_updater/fetch.hpp"
#include "runtime/unbounded_queue.hpp"

namespace varnelo {

// What the configuration updater tells the supervisor.
struct ConfigMessage {
    // The configuration text differs from the last one.
    struct Changed {
        std::string data;
        std::string envelope;
    };
    // The configuration has been withdrawn; the updater has ended.
    struct NotFound {};

    std::variant<Changed, NotFound> value;
};

// The pause after the end of each fetch.
inline constexpr std::chrono::seconds CONFIG_POLL_INTERVAL{120};

// Fetches the configuration at once and again `poll_interval` after each
// fetch ends. Sends Changed whenever data differs byte for byte from the
// last data, and NotFound once, after which it ends. Fetch errors are dropped
// until the next poll; a closed queue does not stop it.
boost::asio::awaitable<void> run_config_updater(
    ConfigServiceSettings settings, std::string config_id, ClientIdentity identity,
    std::string last_data, QueueSender<ConfigMessage> sender,
    std::chrono::steady_clock::duration poll_interval = CONFIG_POLL_INTERVAL);

}  // namespace varnelo
