#include "runtime/completion_notice.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/error.hpp"

namespace varnelo::detail {

CompletionNotice::CompletionNotice() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_) {
        throw std::system_error(last_os_error(), "eventfd");
    }
}

void CompletionNotice::notify() noexcept {
    done_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // With one write per notice the counter cannot overflow; EINTR is the
    // only failure left to retry.
    while (::write(event_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool CompletionNotice::notified() const noexcept {
    return done_.load(std::memory_order_acquire);
}

UniqueFd CompletionNotice::watchable() const {
    UniqueFd copy(::fcntl(event_.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        throw std::system_error(last_os_error(), "eventfd copy");
    }
    return copy;
}

}  // namespace varnelo::detail
