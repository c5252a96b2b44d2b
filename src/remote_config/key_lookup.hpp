#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/dns_resolver.hpp"

namespace varnelo {

// Where the signing keys are published and which name servers to ask.
struct KeyLookupSettings {
    // The DNS name whose TXT records hold the keys.
    std::string key_txt_name;
    // The host's resolver file, asked first.
    std::filesystem::path resolv_conf;
    // "a.b.c.d" or "a.b.c.d:port", asked only when the host's resolvers give
    // no TXT record at all; empty for none.
    std::string fallback_name_server;
};

// The record texts of the TXT records of `name` from one resolver, in answer
// order; nothing when the lookup fails or finds no record.
boost::asio::awaitable<std::optional<std::vector<std::string>>> lookup_key_records(
    boost::asio::any_io_executor executor, std::string name, net::ResolverSettings resolver);

// The base64 text of the first published key named `kid` (already trimmed):
// the host's resolvers first, the fallback name server only when they give no
// record. Every call asks DNS afresh. `settings` must outlive the call.
boost::asio::awaitable<std::optional<std::string>> lookup_signing_key(
    boost::asio::any_io_executor executor, std::string kid, const KeyLookupSettings& settings);

}  // namespace varnelo
