#pragma once

#include <ares.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varnelo::net {

// How one c-ares channel is set up; built from ResolverSettings.
struct ChannelConfig {
    // The resolver file c-ares reads; "/dev/null" keeps the host's file out.
    std::string resolv_conf;
    // Replaces the file's name servers when set ("a.b.c.d:port").
    std::optional<std::string> name_server;
    std::chrono::milliseconds timeout{5000};
    bool use_search = true;
    bool edns0 = false;
    // Hosts file only: nothing is sent to any name server.
    bool hosts_only = false;
};

// One c-ares channel whose sockets are watched by the Asio reactor. c-ares
// tells us through its socket-state callback which descriptors to watch; we
// wait for them and for c-ares' next timeout, and hand back what is ready.
// Not thread-safe: one coroutine owns and drives it.
class AresChannel {
  public:
    static Result<std::unique_ptr<AresChannel>> create(boost::asio::any_io_executor executor,
                                                       const ChannelConfig& config);
    AresChannel(const AresChannel&) = delete;
    AresChannel& operator=(const AresChannel&) = delete;
    ~AresChannel();

    ares_channel get() const { return channel_; }

    // Drives the channel until `done` turns true (set by a query callback).
    // Fails only when the caller's task is cancelled or c-ares stalls.
    boost::asio::awaitable<Result<void>> run_until(const bool& done);

  private:
    struct Watch {
        boost::asio::posix::stream_descriptor descriptor;
        bool read = false;
        bool write = false;
    };
    struct Ready {
        ares_socket_t read_fd;
        ares_socket_t write_fd;
    };

    explicit AresChannel(boost::asio::any_io_executor executor);
    static void on_socket_state(void* data, ares_socket_t fd, int read, int write);
    boost::asio::awaitable<void> wait_one_round(std::vector<Ready>& ready);

    boost::asio::any_io_executor executor_;
    ares_channel channel_ = nullptr;
    std::map<ares_socket_t, Watch> watches_;
    bool watch_failed_ = false;
    boost::asio::steady_timer timer_;
};

}  // namespace varnelo::net
