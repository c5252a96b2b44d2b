#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/language.hpp"
#include "base/result.hpp"
#include "net/dns_resolver.hpp"

namespace varnelo::net {

enum class HttpMethod { Get, Head };

struct HttpHeader {
    std::string name;  // lower case
    std::string value;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    boost::urls::url url;
    // Sent in this order, after the client's own "host", "accept: */*" and
    // "accept-encoding: gzip".
    std::vector<HttpHeader> headers;
};

struct HttpResponseHead {
    unsigned status = 0;
    std::string reason;
    // In the order received; names in lower case, values as received.
    std::vector<HttpHeader> headers;
    // The URL that gave this answer (after any redirects).
    boost::urls::url url;

    // The first value of the header, if present.
    std::optional<std::string_view> header(std::string_view lower_case_name) const;
    // Content-Length of a body that is not compressed: its exact length.
    std::optional<std::uint64_t> announced_length() const;
};

// One answer in progress: its head has arrived, its body is read on demand,
// decompressed. The request's total time limit covers the body too.
class HttpResponse {
  public:
    class Body;
    HttpResponse(HttpResponseHead head, std::unique_ptr<Body> body);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    const HttpResponseHead& head() const { return head_; }

    // The next piece of the body; empty at its end. The view stays valid
    // until the next call.
    boost::asio::awaitable<Result<std::string_view>> read_chunk();

    // The whole body; an error once more than `limit` bytes have arrived.
    boost::asio::awaitable<Result<std::string>> read_body(std::size_t limit);

  private:
    HttpResponseHead head_;
    std::unique_ptr<Body> body_;
};

// Whether `error` is read_body's refusal of a body above its limit (rather
// than a failed transfer).
bool is_body_limit_exceeded(const Error& error);

// What every client of the launcher shares: the trusted roots, how host
// names are resolved and where the proxy variables come from.
struct NetworkSettings {
    // PEM bundle: the only roots a server certificate may chain to.
    std::string trusted_roots_pem;
    ResolverSettings resolver;
    // HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower-case forms.
    EnvLookup env = process_env;
};

struct HttpClientOptions {
    // Covers connecting, TLS, the request, the response head and the body.
    std::chrono::steady_clock::duration total_timeout = std::chrono::seconds(10);
    // Follow at most 10 redirects in a row, or hand every 3xx to the caller.
    bool follow_redirects = true;
};

// HTTP/1.1 over TLS with verified certificates and host names.
class HttpClient {
  public:
    static Result<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor executor,
                                                      NetworkSettings settings,
                                                      HttpClientOptions options);
    virtual ~HttpClient() = default;

    // Sends the request and waits for the head of the answer. Any status is
    // a response; only transport failures, time-outs and too many redirects
    // are errors.
    virtual boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request) = 0;
};

}  // namespace varnelo::net
