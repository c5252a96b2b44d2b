#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/language.hpp"
#include "base/result.hpp"

namespace varnelo::net {

// An HTTP proxy that tunnels TLS with CONNECT.
struct ProxyEndpoint {
    std::string host;  // a name or an address, without brackets
    std::uint16_t port = 0;
    // The Proxy-Authorization value ("Basic ..."): a secret, never logged.
    std::optional<std::string> authorization;
};

// The proxy for an HTTPS request to `host`, by the conventions curl users
// know: https_proxy/HTTPS_PROXY, else all_proxy/ALL_PROXY, unless
// no_proxy/NO_PROXY exempts the host. Nothing means a direct connection.
Result<std::optional<ProxyEndpoint>> proxy_for_host(std::string_view host, const EnvLookup& env);

// Whether a NO_PROXY list exempts `host`: entries are separated by commas,
// each matches itself and its subdomains (a leading dot is allowed), "*"
// matches every host. Names compare without regard to ASCII case.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// Parses a proxy variable's value: [http://][user[:password]@]host[:port].
Result<ProxyEndpoint> parse_proxy_url(std::string_view text);

}  // namespace varnelo::net
