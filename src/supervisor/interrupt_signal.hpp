#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <memory>

#include "base/result.hpp"
#include "runtime/update_signal.hpp"

namespace varnelo {

// Ctrl-C as an event that stores nothing: from the moment it is installed the
// launcher handles SIGINT for the rest of its life, and a SIGINT that arrives
// while nobody waits for it is dropped, just as the update signal is.
class InterruptSignal : public std::enable_shared_from_this<InterruptSignal> {
  public:
    // Installs the SIGINT handler; an error when it cannot be installed.
    static Result<std::shared_ptr<InterruptSignal>> install(boost::asio::any_io_executor executor);

    explicit InterruptSignal(boost::asio::any_io_executor executor) : signal_(executor) {}

    boost::asio::awaitable<void> wait() { return signal_.wait(); }

  private:
    boost::asio::awaitable<void> relay(std::shared_ptr<boost::asio::signal_set> signals);

    UpdateSignal signal_;
};

}  // namespace varnelo
