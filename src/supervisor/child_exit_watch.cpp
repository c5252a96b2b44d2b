/*
 * Watches one child process through its pidfd and reaps it as soon as the descriptor turns
 * readable, so the exit status is kept whether or not anyone waits. start builds the watch and
 * arms a read wait under the wait list's mutex. The queued handler holds a shared_ptr, which keeps
 * the watch alive until a result exists. reap stores either the wait status or an error and closes
 * the pidfd, and on_readable then wakes every queued waiter. pid, wait and send_signal read that
 * same state under the same mutex.
 */
#include "supervisor/child_exit_watch.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/error.hpp>

namespace varnelo {

std::shared_ptr<ChildExitWatch> ChildExitWatch::start(boost::asio::any_io_executor executor,
                                                      pid_t pid, int pidfd) {
    auto watch = std::make_shared<ChildExitWatch>(std::move(executor), pid, pidfd);
    // arm and reap both require the mutex, and arm may reap at once if the child has already
    // exited.
    std::lock_guard lock(watch->waiters_.mutex);
    watch->arm();
    return watch;
}

ChildExitWatch::ChildExitWatch(boost::asio::any_io_executor executor, pid_t pid, int pidfd)
    : waiters_(executor), pid_(pid), pidfd_(executor, pidfd) {}

std::optional<pid_t> ChildExitWatch::pid() const {
    std::lock_guard lock(waiters_.mutex);
    if (status_) {
        return std::nullopt;
    }
    return pid_;
}

void ChildExitWatch::arm() {
    pidfd_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this()](const boost::system::error_code& ec) {
                          self->on_readable(ec);
                      });
    // The reactor reports readiness as an edge: an exit that happened before
    // the wait above was queued would never be reported. Look once more now
    // that it is queued.
    pollfd ready{pidfd_.native_handle(), POLLIN, 0};
    // A zero timeout only checks readiness and never blocks; a readable pidfd is reaped right
    // here, under the caller's lock.
    if (::poll(&ready, 1, 0) > 0) {
        reap();
    }
}

void ChildExitWatch::on_readable(const boost::system::error_code& ec) {
    std::vector<detail::WaitList::Waiter> woken;
    {
        std::lock_guard lock(waiters_.mutex);
        // Once reap has closed the descriptor, the still-queued wait completes with
        // operation_aborted; that and any later wakeup after a result are ignored.
        if (status_ || failure_ || ec == boost::asio::error::operation_aborted) {
            return;
        }
        if (ec) {
            failure_ = ec;
        } else {
            reap();
        }
        // Waiters are taken under the lock but completed after it is released.
        if (status_ || failure_) {
            woken = waiters_.take_all();
        }
    }
    detail::WaitList::complete(std::move(woken), {});
}

void ChildExitWatch::reap() {
    if (status_ || failure_) {
        return;
    }
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is not yet waitable; a fresh wait is queued, which polls
    // once more.
    if (reaped == 0) {
        arm();
        return;
    }
    // Any other outcome, such as -1 with ECHILD, is kept as failure_ instead of a status.
    if (reaped == pid_) {
        status_ = status;
    } else {
        failure_ = last_os_error();
    }
    boost::system::error_code ignored;
    // send_signal checks status_ and failure_ first, so the closed descriptor is never signalled
    // through.
    pidfd_.close(ignored);
}

boost::asio::awaitable<Result<int>> ChildExitWatch::wait() {
    std::shared_ptr<ChildExitWatch> self = shared_from_this();
    // The aliasing constructor lets the list share ownership of the whole watch, so waiters_
    // outlives the suspension.
    std::shared_ptr<detail::WaitList> list(self, &waiters_);
    co_await detail::suspend_until(list, [&self] { return self->status_ || self->failure_; });
    std::lock_guard lock(waiters_.mutex);
    if (status_) {
        co_return *status_;
    }
    // The predicate held when the suspension ended, so without a status failure_ is set.
    co_return Error("failed to wait for core component", *failure_);
}

bool ChildExitWatch::send_signal(int signal) {
    std::lock_guard lock(waiters_.mutex);
    if (status_ || failure_) {
        return false;
    }
    return ::syscall(SYS_pidfd_send_signal, pidfd_.native_handle(), signal, nullptr, 0) == 0;
}

}  // namespace varnelo
