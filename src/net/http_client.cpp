/*
 * Sends HTTP requests and turns each answer into a response whose body reads yield decoded bytes.
 * send moves the work onto a fresh strand, and follow runs one exchange per hop under a single
 * deadline, following redirects until a non-redirect answer, an error or the redirect limit.
 * decoded_body then wraps the raw connection body in a gzip decoder when the head asks for it.
 * create checks the trusted roots once, before any Client exists.
 */
#include "net/http_client.hpp"

#include <boost/url/parse.hpp>

#include "net/gzip_body.hpp"
#include "net/http_exchange.hpp"
#include "net/on_strand.hpp"
#include "net/response_body.hpp"

namespace varnelo::net {
namespace asio = boost::asio;

namespace {

constexpr int max_redirects = 10;

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ASCII-only folding: bytes outside A–Z compare as they are, and strings of different length never
// match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// A Location may be relative: it is resolved against the URL that sent it.
Result<boost::urls::url> redirect_target(const boost::urls::url& base, std::string_view location) {
    auto reference = boost::urls::parse_uri_reference(location);
    if (!reference) {
        return Error("invalid redirect location");
    }
    boost::urls::url target;
    if (auto resolved = boost::urls::resolve(base, *reference, target); !resolved) {
        return Error("invalid redirect location");
    }
    // The fragment is dropped after resolution, so it never reaches the next request target.
    target.remove_fragment();
    return target;
}

// Callers only ever see decoded bytes: we announce gzip and undo it here.
Result<std::unique_ptr<HttpResponse::Body>> decoded_body(const HttpResponseHead& head,
                                                         std::unique_ptr<HttpResponse::Body> body) {
    const auto encoding = head.header("content-encoding");
    // A missing, empty or "identity" encoding leaves the body as it came off the connection.
    if (!encoding || encoding->empty() || equals_ignoring_case(*encoding, "identity")) {
        return body;
    }
    if (equals_ignoring_case(*encoding, "gzip") || equals_ignoring_case(*encoding, "x-gzip")) {
        return make_gzip_body(std::move(body));
    }
    // Lists are not split: "gzip, br" matches neither name, because its length differs, and ends
    // here as an error.
    return Error("unsupported content encoding");
}

class Client final : public HttpClient, public std::enable_shared_from_this<Client> {
  public:
    Client(asio::any_io_executor executor, NetworkSettings settings, HttpClientOptions options)
        : executor_(std::move(executor)), settings_(std::move(settings)), options_(options) {}

    // Every request, and later its body reads, runs on a strand of its own.
    asio::awaitable<Result<HttpResponse>> send(HttpRequest request) override {
        auto strand = make_strand_of(executor_);
        // shared_from_this keeps the Client alive for the whole request, even if the caller
        // releases its pointer while waiting.
        co_return co_await run_on(strand, send_on(shared_from_this(), strand, std::move(request)));
    }

  private:
    static asio::awaitable<Result<HttpResponse>> send_on(std::shared_ptr<const Client> self,
                                                         asio::any_io_executor strand,
                                                         HttpRequest request) {
        co_return co_await self->follow(strand, std::move(request));
    }

    asio::awaitable<Result<HttpResponse>> follow(asio::any_io_executor strand,
                                                 HttpRequest request) const {
        // The deadline is fixed once here, so every hop and the later body reads share the one
        // total_timeout.
        const auto deadline = std::chrono::steady_clock::now() + options_.total_timeout;
        boost::urls::url url = request.url;
        for (int redirects = 0;; ++redirects) {
            // Each hop reuses the original method and headers on a new connection; only the URL
            // changes.
            auto exchanged = co_await exchange(strand, settings_, request.method, url,
                                               request.headers, deadline);
            if (!exchanged) {
                co_return std::move(exchanged).error();
            }
            const auto location = exchanged->head.header("location");
            // A redirect status without a Location header is not followed and is returned as an
            // ordinary response.
            if (options_.follow_redirects && is_redirect(exchanged->head.status) && location) {
                // redirects counts the hops already taken, so with max_redirects at 10 the
                // eleventh redirect answer fails here.
                if (redirects == max_redirects) {
                    co_return Error("too many redirects");
                }
                auto next = redirect_target(url, *location);
                if (!next) {
                    co_return std::move(next).error();
                }
                url = std::move(*next);
                continue;
            }
            // Only the final answer is decoded; the body of a redirect answer is dropped unread
            // when exchanged goes out of scope.
            auto body = decoded_body(exchanged->head, std::move(exchanged->body));
            if (!body) {
                co_return std::move(body).error();
            }
            co_return HttpResponse(std::move(exchanged->head), std::move(*body));
        }
    }

    asio::any_io_executor executor_;
    NetworkSettings settings_;
    HttpClientOptions options_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor,
                                                       NetworkSettings settings,
                                                       HttpClientOptions options) {
    // Fails now, not at the first request, when the roots are unusable. The
    // parsed roots are dropped again: each connection parses its own.
    if (auto roots = check_trusted_roots(settings.trusted_roots_pem); !roots) {
        return Error("http client cannot be built", std::move(roots).error());
    }
    // make_shared is needed because send calls shared_from_this, which requires the Client to be
    // owned by a shared_ptr.
    return std::shared_ptr<HttpClient>(
        std::make_shared<Client>(std::move(executor), std::move(settings), options));
}

}  // namespace varnelo::net
