/*
 * Carries out one HTTPS request on a connection of its own. The host is resolved, the connection
 * may go through a CONNECT tunnel to a proxy named in the environment, TLS is set up against the
 * given PEM roots only, and then the request is written and the response head read. exchange
 * drives these steps in order. It then hands the Connection, which owns the TLS context, stream,
 * read buffer, parser and chunk buffer, to a ConnectionBody that later pulls the body through the
 * same parser. One deadline bounds the lookup through its own timer and every stream step through
 * the stream's expiry, and step_failed and read_failed turn failures into time-outs, lost
 * connections or invalid responses.
 */
#include "net/http_exchange.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fmt/format.h>

#include "net/dns_resolver.hpp"
#include "net/on_strand.hpp"
#include "net/proxy.hpp"
#include "net/response_body.hpp"

namespace varnelo::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes each awaited operation return its error code in a tuple instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Bounds what one connection holds in memory: the response head, and the
// piece of body handed out per read.
constexpr std::size_t header_limit = 16 * 1024;
constexpr std::size_t read_buffer_limit = 64 * 1024;
// Largest piece of body that one read_chunk call hands out; the view points into
// Connection::chunk.
constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::uint16_t https_port = 443;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

// `what` failed because of `ec`; an operating-system error stays one.
Error failure(const char* what, const boost::system::error_code& ec) {
    // System and generic codes keep their value as a std::error_code; any other category, such as
    // TLS or HTTP parse errors, keeps only its message text.
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return Error(what, std::error_code(ec));
    }
    return Error(what, Error(ec.message()));
}

// A failed step: a time-out when the deadline has passed, whatever error the
// closed socket then reported.
Error step_failed(const char* what, const boost::system::error_code& ec,
                  Clock::time_point deadline) {
    // The stream's expiry closes the socket, so a passed deadline usually surfaces as some other
    // error; checking the clock reports all of those as a time-out.
    if (ec == beast::error::timeout || Clock::now() >= deadline) {
        return Error("request timed out");
    }
    return failure(what, ec);
}

// A peer that hangs up mid-message lost the connection; one that sends what
// is not HTTP gave an invalid response.
Error read_failed(const boost::system::error_code& ec, Clock::time_point deadline) {
    // end_of_stream and partial_message share the HTTP error category with parse errors, so they
    // are split off first; need_buffer only supplies that category for the comparison.
    const bool cut_short = ec == http::error::end_of_stream || ec == http::error::partial_message;
    const bool malformed =
        !cut_short && ec.category() == http::make_error_code(http::error::need_buffer).category();
    return step_failed(malformed ? "invalid response" : "connection lost", ec, deadline);
}

// A literal address gets no SNI name at TLS setup, unlike a host name.
bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Header names must be tokens of at least one character, made of letters, digits and the listed
// punctuation.
bool is_token(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_field_value(std::string_view value) {
    // A CR or LF would end the header line early and let a value start a further header; NUL is
    // refused too, and the explicit length 3 keeps it in the set.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<asio::ssl::context> make_tls_context(const std::string& pem) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    // Servers that offer only protocol versions below TLS 1.2 are refused.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    boost::system::error_code ec;
    // Only the roots we were given: the host's store is never loaded.
    context.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) {
        return failure("no usable trusted root certificate", ec);
    }
    // verify_peer makes the handshake fail when the server certificate does not chain to the added
    // roots.
    context.set_verify_mode(asio::ssl::verify_peer);
    return context;
}

// Owns everything one connection needs, for as long as its body is being read.
struct Connection {
    Connection(const asio::any_io_executor& executor, asio::ssl::context context,
               Clock::time_point deadline)
        : tls(std::move(context)),
          stream(executor, tls),
          buffer(read_buffer_limit),
          chunk(new char[chunk_size]),
          deadline(deadline) {
        // Beast reads as much as the buffer's free capacity allows, and no
        // less than 512 bytes: without room reserved up front every read of
        // a large body would be 512 bytes long.
        buffer.reserve(read_buffer_limit);
        parser.header_limit(header_limit);
        // The caller limits what it keeps; a stream to disk may be any size.
        parser.body_limit(boost::none);
    }

    // Declared before stream, which is built from a reference to it, so it is constructed first
    // and destroyed last.
    asio::ssl::context tls;
    TlsStream stream;
    // Holds bytes read off the socket but not yet parsed; its maximum bounds how much can wait
    // unparsed at once.
    beast::flat_buffer buffer;
    // buffer_body lets the parser write body bytes straight into chunk instead of storing them.
    http::response_parser<http::buffer_body> parser;
    std::unique_ptr<char[]> chunk;
    Clock::time_point deadline;
};

// Body that reads straight off the connection; destroying it destroys the Connection and closes
// the socket.
class ConnectionBody final : public HttpResponse::Body {
  public:
    explicit ConnectionBody(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    // On the connection's strand, like every other step on its stream.
    asio::awaitable<Result<std::string_view>> read_chunk() override {
        co_return co_await run_on(connection_->stream.get_executor(), read_here());
    }

  private:
    asio::awaitable<Result<std::string_view>> read_here() {
        Connection& c = *connection_;
        // Once the parser has seen the end of the message, every further call returns the empty
        // view.
        while (!c.parser.is_done()) {
            auto& body = c.parser.get().body();
            // The parser writes body bytes into chunk and lowers body.size by the number written,
            // so the window is reset on each pass; the previous view is given up by then.
            body.data = c.chunk.get();
            body.size = chunk_size;
            auto [ec, n] = co_await http::async_read_some(c.stream, c.buffer, c.parser, use_tuple);
            // need_buffer only says the chunk window is full, which is how a read of a large body
            // normally stops.
            if (ec && ec != http::error::need_buffer) {
                co_return read_failed(ec, c.deadline);
            }
            // Example: in a 64 KiB window, 1000 bytes written leave size 64536, so got is 1000. A
            // read that only parses framing, such as a chunk-size line, writes nothing and loops
            // again.
            if (const std::size_t got = chunk_size - body.size; got > 0) {
                co_return std::string_view(c.chunk.get(), got);
            }
        }
        co_return std::string_view{};
    }

    std::unique_ptr<Connection> connection_;
};

asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve(
    const std::string& host, std::uint16_t port, const NetworkSettings& settings,
    Clock::time_point deadline) {
    // The lookup does not see the stream's expiry, so it races its own timer set to the same
    // deadline.
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, deadline);
    auto outcome = co_await (lookup_addresses(executor, host, settings.resolver) ||
                             timer.async_wait(use_tuple));
    // Index 1 means the timer finished first; the || operator has then cancelled the lookup.
    if (outcome.index() == 1) {
        co_return Error("request timed out");
    }
    auto addresses = std::get<0>(std::move(outcome));
    if (!addresses) {
        co_return std::move(addresses).error();
    }
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& address : *addresses) {
        endpoints.emplace_back(address, port);
    }
    co_return endpoints;
}

std::string authority(const std::string& host, std::uint16_t port) {
    // Only IPv6 literals contain ':', and in an authority they need brackets: "::1" and 443 give
    // "[::1]:443".
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                               : fmt::format("{}:{}", host, port);
}

// Asks the proxy for a tunnel to host:port; on success the stream carries
// bytes to and from the target.
asio::awaitable<Result<void>> open_tunnel(beast::tcp_stream& stream, const std::string& host,
                                          std::uint16_t port, const ProxyEndpoint& proxy,
                                          Clock::time_point deadline) {
    const std::string target = authority(host, port);
    http::request<http::empty_body> request{http::verb::connect, target, 11};
    request.set(http::field::host, target);
    if (proxy.authorization) {
        request.set(http::field::proxy_authorization, *proxy.authorization);
    }
    if (auto [ec, n] = co_await http::async_write(stream, request, use_tuple); ec) {
        co_return step_failed("proxy connection failed", ec, deadline);
    }
    beast::flat_buffer buffer(header_limit);
    http::response_parser<http::empty_body> parser;
    parser.header_limit(header_limit);
    // A successful CONNECT answer has no body; the tunnel starts right after it.
    parser.skip(true);
    if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple); ec) {
        co_return step_failed("proxy connection failed", ec, deadline);
    }
    if (const unsigned status = parser.get().result_int(); status / 100 != 2) {
        co_return Error(fmt::format("proxy refused the tunnel ({})", status));
    }
    // Bytes read past the CONNECT answer would belong to the TLS stream, which reads from the
    // socket directly and would never see them, so such a reply is refused.
    if (buffer.size() != 0) {
        co_return Error("invalid proxy response");
    }
    co_return Result<void>{};
}

asio::awaitable<Result<std::unique_ptr<Connection>>> connect(asio::any_io_executor executor,
                                                             const NetworkSettings& settings,
                                                             const std::string& host,
                                                             std::uint16_t port,
                                                             Clock::time_point deadline) {
    auto proxy = proxy_for_host(host, settings.env);
    if (!proxy) {
        co_return Error("invalid proxy setting", std::move(proxy).error());
    }
    // With a proxy, the lookup and the TCP connect go to the proxy, while TLS and the certificate
    // check still use the target host.
    const std::string& dial_host = *proxy ? (*proxy)->host : host;
    const std::uint16_t dial_port = *proxy ? (*proxy)->port : port;
    auto endpoints = co_await resolve(dial_host, dial_port, settings, deadline);
    if (!endpoints) {
        co_return std::move(endpoints).error();
    }
    auto context = make_tls_context(settings.trusted_roots_pem);
    if (!context) {
        co_return Error("tls setup failed", std::move(context).error());
    }
    auto connection = std::make_unique<Connection>(executor, std::move(*context), deadline);
    auto& tcp = beast::get_lowest_layer(connection->stream);
    // One deadline for every step on this stream, the body reads included.
    tcp.expires_at(deadline);
    if (auto [ec, endpoint] = co_await tcp.async_connect(*endpoints, use_tuple); ec) {
        co_return step_failed(*proxy ? "proxy connection failed" : "connection failed", ec,
                              deadline);
    }
    if (*proxy) {
        // The tunnel is opened on the plain TCP layer before any TLS byte is sent.
        if (auto tunnel = co_await open_tunnel(tcp, host, port, **proxy, deadline); !tunnel) {
            co_return std::move(tunnel).error();
        }
    }

    SSL* ssl = connection->stream.native_handle();
    // SNI carries only host names; for an IP literal it is left out.
    if (!is_ip_literal(host) && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        co_return Error("tls setup failed");
    }
    // Disallows wildcards that cover only part of a label, such as "f*.example.com".
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Checks the name (or the address) in the certificate during verification.
    if (SSL_set1_host(ssl, host.c_str()) != 1) {
        co_return Error("tls setup failed");
    }
    auto [ec] =
        co_await connection->stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) {
        // A failed certificate check is reported with OpenSSL's reason text instead of the generic
        // handshake error.
        if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK) {
            co_return Error("tls handshake failed", Error(X509_verify_cert_error_string(verdict)));
        }
        co_return step_failed("tls handshake failed", ec, deadline);
    }
    co_return connection;
}

Result<http::request<http::empty_body>> build_request(HttpMethod method, boost::urls::url_view url,
                                                      const std::vector<HttpHeader>& headers) {
    // The fragment and userinfo never reach the request target, and an empty path becomes "/".
    std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) {
        target += "?";
        target += url.encoded_query();
    }
    http::request<http::empty_body> request{
        method == HttpMethod::Head ? http::verb::head : http::verb::get, target, 11};
    // encoded_host_and_port keeps an explicit port, so a URL on port 8443 sends "host: name:8443".
    request.insert("host", std::string(url.encoded_host_and_port()));
    request.insert("accept", "*/*");
    request.insert("accept-encoding", "gzip");
    for (const HttpHeader& header : headers) {
        // One bad header fails the whole request before any connection is opened.
        if (!is_token(header.name) || !is_field_value(header.value)) {
            return Error("invalid request header");
        }
        request.insert(header.name, header.value);
    }
    return request;
}

// Names are lower-cased so that HttpResponseHead::header can compare them exactly; values keep
// their bytes.
HttpResponseHead head_of(const http::response_header<>& message, boost::urls::url_view url) {
    HttpResponseHead head;
    head.status = message.result_int();
    head.reason = std::string(message.reason());
    for (const auto& field : message) {
        std::string name(field.name_string());
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        head.headers.push_back({std::move(name), std::string(field.value())});
    }
    head.url = url;
    return head;
}

}  // namespace

// Builds a throwaway TLS context only to learn whether the PEM text is usable.
Result<void> check_trusted_roots(const std::string& pem) {
    if (auto context = make_tls_context(pem); !context) {
        return std::move(context).error();
    }
    return {};
}

asio::awaitable<Result<Exchange>> exchange(asio::any_io_executor executor,
                                           const NetworkSettings& settings, HttpMethod method,
                                           boost::urls::url_view url,
                                           const std::vector<HttpHeader>& headers,
                                           Clock::time_point deadline) {
    // Only https is accepted; there is no plain-text path.
    if (url.scheme_id() != boost::urls::scheme::https) {
        co_return Error("unsupported url scheme");
    }
    const std::string host = url.host_address();
    if (host.empty()) {
        co_return Error("url has no host");
    }
    std::uint16_t port = https_port;
    if (url.has_port()) {
        // Port 0 is refused even though the URL parses.
        if (url.port_number() == 0) {
            co_return Error("invalid url port");
        }
        port = url.port_number();
    }
    auto request = build_request(method, url, headers);
    if (!request) {
        co_return std::move(request).error();
    }

    auto opened = co_await connect(executor, settings, host, port, deadline);
    if (!opened) {
        co_return std::move(opened).error();
    }
    auto connection = std::move(*opened);
    if (auto [ec, n] = co_await http::async_write(connection->stream, *request, use_tuple); ec) {
        co_return step_failed("request failed", ec, deadline);
    }
    // A HEAD answer carries no body even when it announces a length, so the parser must not wait
    // for one.
    if (method == HttpMethod::Head) {
        connection->parser.skip(true);
    }
    if (auto [ec, n] = co_await http::async_read_header(connection->stream, connection->buffer,
                                                        connection->parser, use_tuple);
        ec) {
        co_return read_failed(ec, deadline);
    }
    // The head is copied out before the connection moves into the body, which keeps the parser for
    // the later reads.
    Exchange result{head_of(connection->parser.get().base(), url), nullptr};
    result.body = std::make_unique<ConnectionBody>(std::move(connection));
    co_return result;
}

}  // namespace varnelo::net
