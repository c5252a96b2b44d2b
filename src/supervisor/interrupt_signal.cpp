#include "supervisor/interrupt_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace asio = boost::asio;

namespace varnelo {

Result<std::shared_ptr<InterruptSignal>> InterruptSignal::install(asio::any_io_executor executor) {
    auto signals = std::make_shared<asio::signal_set>(executor);
    boost::system::error_code ec;
    signals->add(SIGINT, ec);
    if (ec) {
        return Error("failed to install the SIGINT handler", std::error_code(ec));
    }
    auto interrupt = std::make_shared<InterruptSignal>(executor);
    asio::co_spawn(executor, interrupt->relay(std::move(signals)), [](std::exception_ptr) {});
    return interrupt;
}

// Runs for as long as the runtime does: the handler stays installed, and
// each SIGINT goes to whoever waits at that moment.
asio::awaitable<void> InterruptSignal::relay(std::shared_ptr<asio::signal_set> signals) {
    auto keep_alive = shared_from_this();
    for (;;) {
        auto [ec, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) {
            co_return;
        }
        signal_.notify_all();
    }
}

}  // namespace varnelo
