#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <memory>
#include <optional>
#include <system_error>

#include "base/result.hpp"
#include "runtime/wait_list.hpp"

namespace varnelo {

// Watches one child through its pidfd and reaps it the moment it exits,
// whether or not anybody waits, so it never lingers as a zombie. The watch
// keeps itself alive until then: whoever holds it may drop it at any time.
class ChildExitWatch : public std::enable_shared_from_this<ChildExitWatch> {
  public:
    // Takes ownership of `pidfd`, a pidfd of our child `pid`.
    static std::shared_ptr<ChildExitWatch> start(boost::asio::any_io_executor executor, pid_t pid,
                                                 int pidfd);

    ChildExitWatch(boost::asio::any_io_executor executor, pid_t pid, int pidfd);

    // Absent once the child has been reaped.
    std::optional<pid_t> pid() const;

    // The raw wait status, once the child has been reaped (at once if it has
    // been already). Cancellation throws operation_aborted.
    boost::asio::awaitable<Result<int>> wait();

    // Signals the process itself, through the pidfd: never a process that
    // reused the pid of a reaped child. False when nothing was sent.
    bool send_signal(int signal);

  private:
    void arm();  // needs the mutex
    void on_readable(const boost::system::error_code& ec);
    void reap();  // needs the mutex

    // waiters.mutex guards everything below.
    mutable detail::WaitList waiters_;
    pid_t pid_;
    boost::asio::posix::stream_descriptor pidfd_;
    std::optional<int> status_;
    std::optional<std::error_code> failure_;
};

}  // namespace varnelo
