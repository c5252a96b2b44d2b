/*
 * Turns the software service's answer into a checked download URL. resolve_software_url builds the
 * service URL, sends one GET through a vendor client and sorts the status. A 3xx goes to
 * follow_location, 404 and other 4xx/5xx become errors, and anything else has its body read as the
 * URL text. Both paths end in check_download_url against settings.download_domain.
 */
#include "software_updater/software_url.hpp"

#include <boost/asio/this_coro.hpp>

#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config_updater/service_url.hpp"
#include "software_updater/download_url.hpp"
#include "software_updater/http_values.hpp"
#include "software_updater/web_url.hpp"

namespace varnelo {

namespace {

// A body of exactly 8192 bytes is accepted; one byte more is an error.
constexpr std::size_t max_software_url_body = 8192;

boost::asio::awaitable<Result<boost::urls::url>> follow_location(
    const SoftwareUpdaterSettings& settings, const net::HttpResponseHead& head,
    const boost::urls::url& request_url) {
    const auto location = head.header("location");
    if (!location) {
        co_return Error("software url redirect missing Location header");
    }
    if (!is_header_text(*location)) {
        co_return Error("invalid redirect Location");
    }
    auto resolved = resolve_web_url(request_url, *location);
    if (!resolved) {
        co_return Error("invalid redirect location", std::move(resolved).error());
    }
    if (auto allowed = check_download_url(*resolved, settings.download_domain); !allowed) {
        co_return std::move(allowed).error();
    }
    co_return std::move(*resolved);
}

// Reads at most one byte past the limit, so a long answer costs no memory.
boost::asio::awaitable<Result<std::string>> read_short_body(net::HttpResponse& response) {
    std::string body;
    for (;;) {
        auto chunk = co_await response.read_chunk();
        if (!chunk) {
            co_return Error("software url request failed", std::move(chunk).error());
        }
        // An empty chunk ends the body.
        if (chunk->empty()) {
            co_return body;
        }
        // Example: 8000 bytes held and a 300-byte chunk give 8300 > 8192, an error before the
        // chunk is appended.
        if (body.size() + chunk->size() > max_software_url_body) {
            co_return Error("software url response too large");
        }
        body += *chunk;
    }
}

boost::asio::awaitable<Result<boost::urls::url>> read_text_answer(
    const SoftwareUpdaterSettings& settings, net::HttpResponse& response) {
    auto body = co_await read_short_body(response);
    if (!body) {
        co_return std::move(body).error();
    }
    if (!is_valid_utf8(*body)) {
        co_return Error("software url is not utf-8", Error("invalid utf-8 sequence"));
    }
    // parse_web_url also drops control characters and spaces at both ends and percent-encodes
    // inner spaces, so a trailing newline does no harm.
    auto url = parse_web_url(trim(*body));
    if (!url) {
        co_return Error("invalid download url", std::move(url).error());
    }
    if (auto allowed = check_download_url(*url, settings.download_domain); !allowed) {
        co_return std::move(allowed).error();
    }
    co_return std::move(*url);
}

}  // namespace

boost::asio::awaitable<Result<boost::urls::url>> resolve_software_url(
    const SoftwareUpdaterSettings& settings, std::string_view config_id,
    const ClientIdentity& identity) {
    auto request_url = build_service_url(settings.software_base_url, config_id, identity);
    if (!request_url) {
        co_return Error("failed to build software url", std::move(request_url).error());
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    auto client = vendor_client(executor, settings.network, settings.service_request_timeout);
    if (!client) {
        co_return std::move(client).error();
    }
    net::HttpRequest request = vendor_request(net::HttpMethod::Get, *request_url);
    auto response = co_await (*client)->send(std::move(request));
    if (!response) {
        co_return Error("software url request failed", std::move(response).error());
    }
    const unsigned status = response->head().status;
    // 404 gets its own message ahead of the general 4xx/5xx branch.
    if (status == 404) {
        co_return Error("software not found (404)");
    }
    // Every 3xx, 304 included, is read as pointing at the download URL; that URL is returned, not
    // fetched.
    if (status >= 300 && status <= 399) {
        co_return co_await follow_location(settings, response->head(), *request_url);
    }
    if (status >= 400 && status <= 599) {
        co_return Error("software url request failed",
                        Error(fmt::format("http status {}", status_with_reason(status))));
    }
    // 2xx and any other status outside the ranges above reach the body.
    co_return co_await read_text_answer(settings, *response);
}

}  // namespace varnelo
