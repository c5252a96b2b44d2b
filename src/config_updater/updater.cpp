/*
 * Polls the configuration service in a coroutine loop that ends on a 404 or when its timer is
 * cancelled. Each fetch is conditional on the validators from the last 200 or 304 response. A body
 * that differs from the last one is forwarded to the supervisor queue, and a 404 sends one
 * NotFound before the loop returns. A steady timer spaces the fetches by the poll interval.
 */
#include "config_updater/updater.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnelo {

boost::asio::awaitable<void> run_config_updater(ConfigServiceSettings settings,
                                                std::string config_id, ClientIdentity identity,
                                                std::string last_data,
                                                QueueSender<ConfigMessage> sender,
                                                std::chrono::steady_clock::duration poll_interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // This is empty at first, so the first fetch is unconditional.
    std::optional<CacheValidators> validators;
    for (;;) {
        auto outcome = co_await fetch_remote_config(settings, config_id, identity, validators);
        if (outcome) {
            if (auto* modified = std::get_if<FetchOutcome::Modified>(&outcome->value)) {
                validators = std::move(modified->validators);
                // The validators are updated even when the bytes are unchanged, so new validators
                // for identical data send no message.
                if (modified->data != last_data) {
                    last_data = modified->data;
                    sender.send(ConfigMessage{ConfigMessage::Changed{
                        std::move(modified->data), std::move(modified->envelope)}});
                }
            } else if (auto* not_modified =
                           std::get_if<FetchOutcome::NotModified>(&outcome->value)) {
                validators = std::move(not_modified->validators);
            } else {
                sender.send(ConfigMessage{ConfigMessage::NotFound{}});
                co_return;
            }
        }
        timer.expires_after(poll_interval);
        // Cancelled only when the process winds down: end quietly then.
        auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) {
            co_return;
        }
    }
}

}  // namespace varnelo
