#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace varnelo {

// A request that carries the launcher's user-agent, as every request to the
// vendor does.
net::HttpRequest vendor_request(net::HttpMethod method, const boost::urls::url& url);

// A client for the software service and the download host. It never follows
// a redirect: the URL that was checked is the URL that is fetched.
Result<std::shared_ptr<net::HttpClient>> vendor_client(
    boost::asio::any_io_executor executor, const net::NetworkSettings& network,
    std::chrono::steady_clock::duration total_timeout);

// Digits only, with at most one leading "+", no white space, within 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Visible ASCII, spaces and tabs: what a header value must be to be used.
bool is_header_text(std::string_view value);

// The header's value when present and made of header text.
std::optional<std::string> header_text(const net::HttpResponseHead& head,
                                       std::string_view lower_case_name);

// The complete length from a Content-Range value such as "bytes 0-99/5000";
// nothing for "*" or a value without "/".
std::optional<std::uint64_t> content_range_total(std::string_view value);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_with_reason(unsigned status);

}  // namespace varnelo
