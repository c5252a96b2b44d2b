#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varnelo::net {

// How one resolver is built: from a resolver file (its name servers and its
// search, ndots, timeout, attempts and edns0 options), or from one name
// server alone with the given timeout and attempts. A resolver keeps no cache.
struct ResolverSettings {
    std::optional<std::filesystem::path> resolv_conf;
    // "a.b.c.d" or "a.b.c.d:port" (53 when absent); used when resolv_conf is unset.
    std::optional<std::string> name_server;
    std::chrono::milliseconds timeout{5000};
    int attempts = 2;
};

// The TXT records of `name`, one text per record: its character-strings
// joined in order, raw bytes. An error when the lookup fails or finds none.
boost::asio::awaitable<Result<std::vector<std::string>>> lookup_txt(
    boost::asio::any_io_executor executor, std::string name, ResolverSettings settings);

// The addresses of a host name, from the hosts file first, then DNS. A
// literal IP address is returned as it is.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> lookup_addresses(
    boost::asio::any_io_executor executor, std::string host, ResolverSettings settings);

}  // namespace varnelo::net
