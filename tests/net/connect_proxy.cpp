/*
 * Runs a CONNECT-only HTTP proxy for tests on its own io_context thread. The constructor binds an
 * ephemeral loopback port, spawns accept_loop and then starts the thread. accept_loop spawns one
 * serve coroutine per client. Each serve reads one request head and logs "METHOD target" and the
 * Proxy-Authorization value under mutex_. It then answers 502 or 200, and after a 200 it pumps
 * bytes both ways with relay. targets() and authorizations() copy the logs under the same mutex,
 * so test threads can read them while the proxy runs.
 */
#include "net/connect_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>

namespace varnelo::net::test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Copies from one socket to the other until a read or write fails. End of stream arrives as a read
// error, so each direction ends on its own.
asio::awaitable<void> relay(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) {
            co_return;
        }
        if (auto [wec, written] =
                co_await asio::async_write(to, asio::buffer(buffer, n), use_tuple);
            wec) {
            co_return;
        }
    }
}

}  // namespace

ConnectProxy::ConnectProxy()
    : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Binding to port 0 lets the OS pick a free port; the real port is read back here, before any
    // client can learn it.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), [](std::exception_ptr) {});
    thread_ = std::thread([this] { io_.run(); });
}

ConnectProxy::~ConnectProxy() {
    // Stopping the context makes run() return on the proxy thread, so join does not wait on
    // pending accepts or tunnels.
    io_.stop();
    thread_.join();
}

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

std::vector<std::string> ConnectProxy::authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
}

asio::awaitable<void> ConnectProxy::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        if (ec) {
            co_return;
        }
        // Sessions run concurrently. The empty handler drops any exception a session throws, which
        // ends only that session.
        asio::co_spawn(io_, serve(std::move(socket)), [](std::exception_ptr) {});
    }
}

asio::awaitable<void> ConnectProxy::serve(asio::ip::tcp::socket client) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    if (auto [ec, n] = co_await http::async_read(client, buffer, parser, use_tuple); ec) {
        co_return;
    }
    const auto& request = parser.get();
    const std::string target(request.target());
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(std::string(request.method_string()) + " " + target);
        // A request without the header logs an empty string, so both logs keep one entry per
        // request.
        authorizations_.push_back(std::string(request[http::field::proxy_authorization]));
    }
    const auto colon = target.rfind(':');
    asio::ip::tcp::socket upstream(io_);
    boost::system::error_code ec;
    if (request.method() == http::verb::connect && colon != std::string::npos) {
        const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
        upstream.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    } else {
        ec = asio::error::invalid_argument;
    }
    const std::string answer = ec ? "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n"
                                  : "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(answer), use_tuple);
    if (!ec) {
        // Waits for the first direction to finish, then cancels the other, so the tunnel closes
        // when either peer stops.
        co_await (relay(client, upstream) || relay(upstream, client));
    }
}

}  // namespace varnelo::net::test
