#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnelo::net::test {

// An HTTP proxy on 127.0.0.1 that serves CONNECT only. It logs each target
// and Proxy-Authorization, and tunnels to 127.0.0.1 at the target's port
// whatever the target's name: a test never reaches beyond loopback.
class ConnectProxy {
  public:
    ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ~ConnectProxy();

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> targets() const;
    std::vector<std::string> authorizations() const;

  private:
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket client);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<std::string> authorizations_;
    std::thread thread_;
};

}  // namespace varnelo::net::test
