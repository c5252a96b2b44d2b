#include "net/tls_server.hpp"

#include <zlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>

namespace varnelo::net::test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Longer than any client deadline in these tests; the server's end cuts it.
constexpr auto stall_time = std::chrono::seconds(120);

std::string chunk_encode(std::string_view data) {
    constexpr std::size_t piece = 1000;
    std::string out;
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
        const auto part = data.substr(pos, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size;
        out += part;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string serialize_head(const Reply& reply, std::size_t body_size) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (reply.gzip) {
        head += "content-encoding: gzip\r\n";
    }
    head += reply.chunked ? "transfer-encoding: chunked\r\n"
                          : "content-length: " + std::to_string(body_size) + "\r\n";
    return head + "connection: close\r\n\r\n";
}

}  // namespace

std::string ReceivedRequest::header(std::string_view lower_case_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_case_name) {
            return value;
        }
    }
    return {};
}

std::string gzip_encode(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

TlsServer::TlsServer(const std::string& cert_pem, const std::string& key_pem, Script script)
    : tls_(asio::ssl::context::tls_server),
      script_(std::move(script)),
      acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain(asio::buffer(cert_pem));
    tls_.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), [](std::exception_ptr) {});
    thread_ = std::thread([this] { io_.run(); });
}

TlsServer::~TlsServer() {
    io_.stop();
    thread_.join();
}

std::vector<ReceivedRequest> TlsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

asio::awaitable<void> TlsServer::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        if (ec) {
            co_return;
        }
        asio::co_spawn(io_, serve(std::move(socket)), [](std::exception_ptr) {});
    }
}

asio::awaitable<void> TlsServer::serve(asio::ip::tcp::socket socket) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
    if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
        ec) {
        co_return;
    }
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [ec, n] = co_await http::async_read(stream, buffer, request, use_tuple); ec) {
        co_return;
    }
    ReceivedRequest received{
        std::string(request.method_string()), std::string(request.target()), {}};
    for (const auto& field : request) {
        std::string name(field.name_string());
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        received.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(received);
    }
    const Reply reply = script_(received);
    asio::steady_timer stall(io_, stall_time);
    if (reply.silent) {
        co_await stall.async_wait(use_tuple);
        co_return;
    }
    if (reply.raw) {
        co_await asio::async_write(stream, asio::buffer(*reply.raw), use_tuple);
        co_return;
    }
    std::string body = reply.gzip ? gzip_encode(reply.body) : reply.body;
    if (reply.chunked) {
        body = chunk_encode(body);
    }
    std::string message = serialize_head(reply, body.size());
    const bool is_head = received.method == "HEAD";
    std::size_t sent_body = is_head ? 0 : body.size();
    if (reply.stall_after) {
        sent_body = std::min(sent_body, *reply.stall_after);
    }
    if (reply.drop_after) {
        sent_body = std::min(sent_body, *reply.drop_after);
    }
    message.append(body, 0, sent_body);
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(message), use_tuple); ec) {
        co_return;
    }
    if (reply.stall_after) {
        co_await stall.async_wait(use_tuple);
    } else if (!reply.drop_after) {
        co_await stream.async_shutdown(use_tuple);
    }
}

}  // namespace varnelo::net::test
