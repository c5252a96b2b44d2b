/*
 * Answers questions about a response head and reads the body through the Body the response owns.
 * read_body first refuses an announced length above the limit, then pulls pieces through
 * read_chunk until the empty end-of-body view. Every refusal carries one fixed message, which is
 * what is_body_limit_exceeded recognises.
 */
#include <charconv>

#include "net/http_client.hpp"
#include "net/response_body.hpp"

namespace varnelo::net {
namespace {

constexpr std::string_view body_too_large = "response body too large";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_body_limit_exceeded(const Error& error) {
    // The refusal is recognised only by its message text, so read_body must build it from
    // body_too_large.
    return error.message() == body_too_large;
}

std::optional<std::string_view> HttpResponseHead::header(std::string_view lower_case_name) const {
    for (const HttpHeader& h : headers) {
        // Exact comparison: the stored names are lower case, so the argument must be lower case as
        // well.
        if (h.name == lower_case_name) {
            return h.value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponseHead::announced_length() const {
    // With a transfer or content encoding, Content-Length no longer gives the number of decoded
    // bytes that read_body collects.
    if (header("transfer-encoding")) {
        return std::nullopt;
    }
    if (const auto encoding = header("content-encoding");
        encoding && !equals_ignoring_case(*encoding, "identity")) {
        return std::nullopt;
    }
    const auto length = header("content-length");
    if (!length || length->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    // from_chars refuses a sign or leading spaces, and the end check refuses trailing text: "12 "
    // or "12x" give no length.
    if (ec != std::errc{} || end != length->data() + length->size()) {
        return std::nullopt;
    }
    return value;
}

HttpResponse::HttpResponse(HttpResponseHead head, std::unique_ptr<Body> body)
    : head_(std::move(head)), body_(std::move(body)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

boost::asio::awaitable<Result<std::string_view>> HttpResponse::read_chunk() {
    // A response built without a body reads as empty.
    if (!body_) {
        co_return std::string_view{};
    }
    co_return co_await body_->read_chunk();
}

boost::asio::awaitable<Result<std::string>> HttpResponse::read_body(std::size_t limit) {
    // An announced length above the limit fails before any body byte is read.
    if (const auto length = head_.announced_length(); length && *length > limit) {
        co_return Error(std::string(body_too_large));
    }
    std::string body;
    for (;;) {
        auto chunk = co_await read_chunk();
        if (!chunk) {
            co_return std::move(chunk).error();
        }
        if (chunk->empty()) {
            co_return body;
        }
        // body.size() never exceeds limit, so the subtraction cannot wrap: with a limit of 10 and
        // 8 bytes kept, a 3-byte chunk is refused.
        if (chunk->size() > limit - body.size()) {
            co_return Error(std::string(body_too_large));
        }
        body.append(*chunk);
    }
}

}  // namespace varnelo::net
