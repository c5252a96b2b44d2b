/*
 * Drives a c-ares channel from the Asio reactor instead of from c-ares' own event loop. c-ares
 * reports through on_socket_state which sockets it wants watched for reading or writing. Those
 * sockets are mirrored into watches_ as stream descriptors, which wrap c-ares' sockets but must
 * never close them. run_until calls wait_one_round repeatedly; each round waits for the first
 * ready socket or for c-ares' next timeout, then passes the ready sockets to ares_process_fd. This
 * repeats until the query callback sets the caller's flag, or until a socket cannot be watched,
 * the resolver stalls, or the task is cancelled.
 */
#include "net/ares_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <mutex>

namespace varnelo::net {
namespace asio = boost::asio;

namespace {

// ares_library_init runs once per process, and its status is kept so every later caller sees the
// same failure.
Result<void> init_library_once() {
    static std::once_flag once;
    static int status = ARES_SUCCESS;
    std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
    if (status != ARES_SUCCESS) {
        return Error("dns library init failed", Error(ares_strerror(status)));
    }
    return {};
}

asio::awaitable<void> wait_descriptor(asio::posix::stream_descriptor& descriptor,
                                      asio::posix::descriptor_base::wait_type type,
                                      std::uint8_t* fired) {
    // A wait that ends with an error, including the cancellation the parallel group applies to the
    // waits that lose, is recorded as not fired, so only sockets that really became ready are
    // processed.
    const auto [ec] = co_await descriptor.async_wait(type, asio::as_tuple(asio::use_awaitable));
    *fired = ec ? 0 : 1;
}

asio::awaitable<void> wait_timer(asio::steady_timer& timer) {
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Sockets without a pending query (an idle TCP connection) have no c-ares
// timeout; the loop still looks again now and then.
constexpr auto idle_wait = std::chrono::seconds(1);

}  // namespace

AresChannel::AresChannel(asio::any_io_executor executor)
    : executor_(std::move(executor)), timer_(executor_) {}

AresChannel::~AresChannel() {
    // Forget the descriptors before c-ares closes them, so the reactor never
    // holds a number that the process may already have reused.
    for (auto& [fd, watch] : watches_) {
        // release() detaches the number from the descriptor without closing it, because the socket
        // belongs to c-ares.
        watch.descriptor.release();
    }
    watches_.clear();
    if (channel_ != nullptr) {
        ares_destroy(channel_);
    }
}

Result<std::unique_ptr<AresChannel>> AresChannel::create(asio::any_io_executor executor,
                                                         const ChannelConfig& config) {
    if (auto init = init_library_once(); !init) {
        return std::move(init).error();
    }
    // The object is allocated on the heap before the channel exists because its address is handed
    // to c-ares as callback data, so it must not move.
    std::unique_ptr<AresChannel> self(new AresChannel(std::move(executor)));

    ares_options options{};
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_RESOLVCONF;
    options.sock_state_cb = &AresChannel::on_socket_state;
    options.sock_state_cb_data = self.get();
    options.timeout = static_cast<int>(config.timeout.count());
    // Attempts are repeated by the caller with a fresh channel: c-ares would
    // double the timeout of every later try.
    options.tries = 1;
    // This local copy supplies the mutable char* the options struct needs, and it stays alive
    // until ares_init_options returns.
    std::string resolv_conf = config.resolv_conf;
    options.resolvconf_path = resolv_conf.data();
    options.flags =
        (config.use_search ? 0 : ARES_FLAG_NOSEARCH) | (config.edns0 ? ARES_FLAG_EDNS : 0);
    if (options.flags != 0) {
        mask |= ARES_OPT_FLAGS;
    }
    // In the lookups string, 'f' is the hosts file and 'b' is DNS, tried in that order; hosts_only
    // leaves out 'b', so no query leaves the host.
    std::string lookups = config.hosts_only ? "f" : "fb";
    options.lookups = lookups.data();
    mask |= ARES_OPT_LOOKUPS;

    if (const int status = ares_init_options(&self->channel_, &options, mask);
        status != ARES_SUCCESS) {
        // The pointer is reset so the destructor does not call ares_destroy on a channel that
        // failed to initialize.
        self->channel_ = nullptr;
        return Error("dns resolver setup failed", Error(ares_strerror(status)));
    }
    if (config.name_server) {
        if (const int status =
                ares_set_servers_ports_csv(self->channel_, config.name_server->c_str());
            status != ARES_SUCCESS) {
            return Error("dns resolver setup failed", Error(ares_strerror(status)));
        }
    }
    return self;
}

// c-ares calls this whenever its interest in a socket changes, with read and write both 0 when it
// stops using the socket. A new socket gets a descriptor that adopts it. If the descriptor cannot
// take the socket, the socket is left unwatched, and watch_failed_ makes the next run_until round
// fail instead of waiting forever.
void AresChannel::on_socket_state(void* data, ares_socket_t fd, int read, int write) {
    auto* self = static_cast<AresChannel*>(data);
    auto it = self->watches_.find(fd);
    if (read == 0 && write == 0) {
        // c-ares closes the socket right after telling us.
        if (it != self->watches_.end()) {
            it->second.descriptor.release();
            self->watches_.erase(it);
        }
        return;
    }
    if (it == self->watches_.end()) {
        it = self->watches_.emplace(fd, Watch{asio::posix::stream_descriptor(self->executor_)})
                 .first;
        boost::system::error_code ec;
        it->second.descriptor.assign(fd, ec);
        if (ec) {
            self->watches_.erase(it);
            self->watch_failed_ = true;
            return;
        }
    }
    // The flags are overwritten, not combined, because each callback states the socket's full
    // current interest.
    it->second.read = read != 0;
    it->second.write = write != 0;
}

asio::awaitable<void> AresChannel::wait_one_round(std::vector<Ready>& ready) {
    timeval next{};
    // ares_timeout returns null when no query has a pending timeout; idle_wait then bounds the
    // wait.
    if (ares_timeout(channel_, nullptr, &next) != nullptr) {
        timer_.expires_after(std::chrono::seconds(next.tv_sec) +
                             std::chrono::microseconds(next.tv_usec));
    } else {
        timer_.expires_after(idle_wait);
    }

    using Wait =
        decltype(asio::co_spawn(executor_, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Wait> waits;
    // A socket wanted in both directions yields two candidates, one with only read_fd set and one
    // with only write_fd set, matching the two arguments of ares_process_fd.
    std::vector<Ready> candidates;
    for (auto& [fd, watch] : watches_) {
        if (watch.read) {
            candidates.push_back({fd, ARES_SOCKET_BAD});
        }
        if (watch.write) {
            candidates.push_back({ARES_SOCKET_BAD, fd});
        }
    }
    // fired is indexed like candidates and outlives every spawned wait, because the group is
    // awaited below before fired goes out of scope.
    std::vector<std::uint8_t> fired(candidates.size(), 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool is_read = candidates[i].read_fd != ARES_SOCKET_BAD;
        auto& watch = watches_.at(is_read ? candidates[i].read_fd : candidates[i].write_fd);
        waits.push_back(
            asio::co_spawn(executor_,
                           wait_descriptor(watch.descriptor,
                                           is_read ? asio::posix::descriptor_base::wait_read
                                                   : asio::posix::descriptor_base::wait_write,
                                           &fired[i]),
                           asio::deferred));
    }
    // The timer is always the last operation in the group, so the group has something to wait for
    // even when no socket is watched.
    waits.push_back(asio::co_spawn(executor_, wait_timer(timer_), asio::deferred));

    // wait_for_one completes when the first operation finishes and cancels the rest, whose waits
    // then record themselves as not fired.
    co_await asio::experimental::make_parallel_group(std::move(waits))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (fired[i] != 0) {
            ready.push_back(candidates[i]);
        }
    }
}

asio::awaitable<Result<void>> AresChannel::run_until(const bool& done) {
    // Cancellation does not throw out of the awaits; it is checked after each round, so the caller
    // receives an Error instead of an exception.
    co_await asio::this_coro::throw_if_cancelled(false);
    while (!done) {
        if (watch_failed_) {
            co_return Error("dns socket cannot be watched");
        }
        timeval unused{};
        // With no pending timeout and no watched socket, nothing could ever wake the loop or
        // complete the query.
        if (ares_timeout(channel_, nullptr, &unused) == nullptr && watches_.empty()) {
            co_return Error("dns resolver stalled");
        }
        std::vector<Ready> ready;
        co_await wait_one_round(ready);
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            co_return Error("dns lookup cancelled");
        }
        for (const Ready& r : ready) {
            ares_process_fd(channel_, r.read_fd, r.write_fd);
        }
        // Handles c-ares' timeouts: it retries or gives up on its own clock.
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    co_return Result<void>{};
}

}  // namespace varnelo::net
