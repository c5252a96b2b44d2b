#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace varnelo::net::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
    std::string method;
    std::string target;
    Headers headers;  // names in lower case, in the order received

    // The first value of the header, or "" when absent.
    std::string header(std::string_view lower_case_name) const;
};

// The scripted answer to one request.
struct Reply {
    unsigned status = 200;
    std::string reason = "OK";
    Headers headers;
    std::string body;
    bool gzip = false;     // body sent gzip-encoded with content-encoding
    bool chunked = false;  // chunked transfer instead of content-length
    // After this many bytes of the (encoded) body the server goes quiet but
    // keeps the connection, or hangs up.
    std::optional<std::size_t> stall_after;
    std::optional<std::size_t> drop_after;
    bool silent = false;             // reads the request and never answers
    std::optional<std::string> raw;  // sent as it stands instead of an answer
};

using Script = std::function<Reply(const ReceivedRequest&)>;

// An HTTPS server on 127.0.0.1 (an ephemeral port) that answers each request
// on a new connection by the script and remembers what it received.
class TlsServer {
  public:
    TlsServer(const std::string& cert_pem, const std::string& key_pem, Script script);
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    ~TlsServer();

    std::uint16_t port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;

  private:
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

    boost::asio::ssl::context tls_;
    Script script_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// The body gzip-encoded, as a server would send it.
std::string gzip_encode(std::string_view data);

}  // namespace varnelo::net::test
