/*
 * Makes one conditional GET of the remote configuration through the process-wide client. A
 * response ends as NotModified, NotFound or a verified Modified configuration. Every other outcome
 * is an Error whose top message is REMOTE_CONFIG_INVALID, REMOTE_CONFIG_REQUEST_FAILED or
 * REMOTE_CONFIG_TOO_LARGE. The body then passes length, byte-order-mark, UTF-8 and blank checks
 * before envelope verification.
 */
#include "config_updater/fetch.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/text.hpp"
#include "config_updater/config_client.hpp"
#include "config_updater/service_url.hpp"
#include "remote_config/verify.hpp"

namespace varnelo {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

Error invalid(Error cause) {
    return Error(std::string(REMOTE_CONFIG_INVALID), std::move(cause));
}
Error request_failed(Error cause) {
    return Error(std::string(REMOTE_CONFIG_REQUEST_FAILED), std::move(cause));
}

net::HttpRequest config_request(boost::urls::url url,
                                const std::optional<CacheValidators>& previous) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Get;
    request.url = std::move(url);
    request.headers.push_back({"user-agent", user_agent()});
    // Conditional headers are sent only for validators actually held, so a first fetch is
    // unconditional.
    if (previous) {
        if (previous->etag) {
            request.headers.push_back({"if-none-match", *previous->etag});
        }
        if (previous->last_modified) {
            request.headers.push_back({"if-modified-since", *previous->last_modified});
        }
    }
    return request;
}

// The body, read piece by piece so that an endless one is dropped as soon as
// it passes the limit. Nothing when it passed the limit.
boost::asio::awaitable<Result<std::optional<std::string>>> read_limited_body(
    net::HttpResponse& response) {
    std::string body;
    for (;;) {
        auto chunk = co_await response.read_chunk();
        if (!chunk) {
            co_return request_failed(std::move(chunk).error());
        }
        // An empty chunk is taken as the end of the body.
        if (chunk->empty()) {
            co_return std::optional<std::string>(std::move(body));
        }
        // body.size() never exceeds MAX_CONFIG_BODY, so this subtraction cannot wrap. A body
        // exactly at the limit is accepted; one byte more is dropped.
        if (chunk->size() > MAX_CONFIG_BODY - body.size()) {
            co_return std::optional<std::string>();
        }
        body.append(*chunk);
    }
}

}  // namespace

boost::asio::awaitable<Result<FetchOutcome>> fetch_remote_config(
    const ConfigServiceSettings& settings, std::string_view config_id,
    const ClientIdentity& identity, const std::optional<CacheValidators>& previous) {
    auto url = build_service_url(settings.base_url, config_id, identity);
    if (!url) {
        co_return invalid(std::move(url).error());
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // Only the first call in the process builds the client from this executor and these network
    // settings; later fetches reuse it.
    auto client = config_client(executor, settings.network);
    auto response = co_await client->send(config_request(std::move(*url), previous));
    if (!response) {
        co_return request_failed(std::move(response).error());
    }

    const net::HttpResponseHead& head = response->head();
    // Validators are computed before the status is examined, so a 304 can refresh them as well.
    CacheValidators validators = next_validators(head.headers, previous);
    if (head.status == 304) {
        co_return FetchOutcome{FetchOutcome::NotModified{std::move(validators)}};
    }
    if (head.status == 404) {
        co_return FetchOutcome{FetchOutcome::NotFound{}};
    }
    // Statuses outside 304, 404 and 400..599 continue to the body: a 204 with no body ends as
    // "empty body".
    if (head.status >= 400 && head.status <= 599) {
        co_return request_failed(Error("status " + std::to_string(head.status)));
    }
    // An oversized announced length is refused without reading and reported as too large. An
    // oversized body without an announced length is caught while reading and reported as invalid
    // instead.
    if (auto length = head.announced_length(); length && *length > MAX_CONFIG_BODY) {
        co_return Error(std::string(REMOTE_CONFIG_TOO_LARGE));
    }

    auto body = co_await read_limited_body(*response);
    if (!body) {
        co_return std::move(body).error();
    }
    if (!*body) {
        co_return invalid(Error("body longer than " + std::to_string(MAX_CONFIG_BODY) + " bytes"));
    }
    std::string_view text = **body;
    // The mark is stripped before the empty check, so a body holding only a byte-order mark counts
    // as empty rather than blank.
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    if (text.empty()) {
        co_return invalid(Error("empty body"));
    }
    // UTF-8 is checked before trimming because trim decodes code points.
    if (!is_valid_utf8(text)) {
        co_return invalid(Error("body is not UTF-8"));
    }
    text = trim(text);
    if (text.empty()) {
        co_return invalid(Error("blank body"));
    }
    // Verification sees the trimmed text, without the byte-order mark.
    auto verified = co_await verify_remote_config(text, settings.keys);
    if (!verified) {
        co_return invalid(Error("envelope not verified"));
    }
    co_return FetchOutcome{FetchOutcome::Modified{
        std::move(verified->data), std::move(verified->envelope), std::move(validators)}};
}

}  // namespace varnelo
