/*
 * Picks the HTTP proxy for a host from environment variables and parses its URL. proxy_for_host
 * reads https_proxy, then all_proxy, and checks the host against no_proxy before it parses the
 * chosen URL with parse_proxy_url. A malformed proxy setting is therefore an error only for hosts
 * that would use it. The result carries the proxy's host and port, and an optional Basic
 * proxy-authorization value for the CONNECT request.
 */
#include "net/proxy.hpp"

#include <openssl/evp.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace varnelo::net {
namespace {

// curl's default port for an HTTP proxy.
constexpr std::uint16_t default_proxy_port = 1080;

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view trim_ascii(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Example: for "  a b\t" the first kept index is 2 and the last is 4, giving "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view without_trailing_dot(std::string_view name) {
    // Only one trailing dot is removed, so "host.." keeps one.
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return name;
}

// The lower-case form first, as curl reads them; an empty value is unset.
std::optional<std::string> read_variable(const EnvLookup& env, const char* lower,
                                         const char* upper) {
    for (const char* name : {lower, upper}) {
        if (auto value = env(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

std::string base64(std::string_view bytes) {
    // Four output bytes per started group of three: 5 input bytes give (5 + 2) / 3 = 2 groups, so
    // 8 bytes.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    // Shrinks to the count EVP_EncodeBlock returns, which leaves out the NUL it writes after the
    // text.
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

}  // namespace

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
    const std::string name = lower_ascii(without_trailing_dot(host));
    std::size_t pos = 0;
    // The <= lets an empty entry after a trailing comma be read; an empty list yields one empty
    // entry, which is skipped, and no match.
    while (pos <= no_proxy.size()) {
        std::size_t end = no_proxy.find(',', pos);
        if (end == std::string_view::npos) {
            end = no_proxy.size();
        }
        std::string_view entry = trim_ascii(no_proxy.substr(pos, end - pos));
        pos = end + 1;
        if (entry == "*") {
            return true;
        }
        // A leading dot is dropped, so ".example.com" and "example.com" are the same entry.
        if (entry.starts_with('.')) {
            entry.remove_prefix(1);
        }
        const std::string pattern = lower_ascii(without_trailing_dot(entry));
        if (pattern.empty()) {
            continue;
        }
        // A suffix match needs a dot boundary: "example.com" matches "api.example.com" but not
        // "badexample.com".
        if (name == pattern || (name.size() > pattern.size() && name.ends_with(pattern) &&
                                name[name.size() - pattern.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

Result<ProxyEndpoint> parse_proxy_url(std::string_view text) {
    std::string full(trim_ascii(text));
    if (full.find("://") == std::string::npos) {
        full = "http://" + full;
    }
    auto parsed = boost::urls::parse_uri(full);
    if (!parsed) {
        return Error("invalid proxy url");
    }
    const boost::urls::url_view& url = *parsed;
    // Only http proxy URLs are accepted; the TLS session then runs inside the CONNECT tunnel.
    if (url.scheme_id() != boost::urls::scheme::http) {
        return Error("unsupported proxy scheme");
    }
    ProxyEndpoint proxy;
    proxy.host = url.host_address();
    if (proxy.host.empty()) {
        return Error("invalid proxy url");
    }
    proxy.port = default_proxy_port;
    if (url.has_port()) {
        if (url.port_number() == 0) {
            return Error("invalid proxy url");
        }
        proxy.port = url.port_number();
    }
    if (url.has_userinfo()) {
        // The user and password become a Basic credential that open_tunnel sends with the CONNECT
        // request.
        proxy.authorization = "Basic " + base64(url.user() + ":" + url.password());
    }
    return proxy;
}

Result<std::optional<ProxyEndpoint>> proxy_for_host(std::string_view host, const EnvLookup& env) {
    auto setting = read_variable(env, "https_proxy", "HTTPS_PROXY");
    if (!setting) {
        setting = read_variable(env, "all_proxy", "ALL_PROXY");
    }
    if (!setting) {
        return std::optional<ProxyEndpoint>{};
    }
    if (const auto no_proxy = read_variable(env, "no_proxy", "NO_PROXY");
        no_proxy && no_proxy_matches(*no_proxy, host)) {
        return std::optional<ProxyEndpoint>{};
    }
    auto proxy = parse_proxy_url(*setting);
    if (!proxy) {
        return std::move(proxy).error();
    }
    return std::optional<ProxyEndpoint>(std::move(*proxy));
}

}  // namespace varnelo::net
