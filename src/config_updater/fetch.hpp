#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "config_updater/cache_validators.hpp"
#include "config_updater/client_identity.hpp"
#include "net/http_client.hpp"
#include "remote_config/key_lookup.hpp"

namespace varnelo {

// Where the configuration service is and how to reach and check it.
struct ConfigServiceSettings {
    // The service's base URL, e.g. "https://api.example.com/config".
    std::string base_url;
    // Used by the first fetch of the process, which builds the shared client.
    net::NetworkSettings network;
    KeyLookupSettings keys;
};

// The largest configuration body accepted, in bytes.
inline constexpr std::size_t MAX_CONFIG_BODY = 1024 * 1024;

// The messages of a failed fetch.
inline constexpr std::string_view REMOTE_CONFIG_INVALID = "remote config invalid";
inline constexpr std::string_view REMOTE_CONFIG_REQUEST_FAILED = "remote config request failed";
inline constexpr std::string_view REMOTE_CONFIG_TOO_LARGE = "remote config too large";

// What a fetch that did not fail found.
struct FetchOutcome {
    // A configuration whose signature verified.
    struct Modified {
        std::string data;
        std::string envelope;
        CacheValidators validators;
    };
    // 304: the configuration is the one the validators name.
    struct NotModified {
        CacheValidators validators;
    };
    // 404: no configuration exists for the config-id.
    struct NotFound {};

    std::variant<Modified, NotModified, NotFound> value;
};

// One conditional GET of the configuration of `config_id`, and the check of
// its signature. Errors carry REMOTE_CONFIG_INVALID,
// REMOTE_CONFIG_REQUEST_FAILED or REMOTE_CONFIG_TOO_LARGE. The arguments must
// outlive the call; cancelling it abandons the request.
boost::asio::awaitable<Result<FetchOutcome>> fetch_remote_config(
    const ConfigServiceSettings& settings, std::string_view config_id,
    const ClientIdentity& identity, const std::optional<CacheValidators>& previous);

}  // namespace varnelo
