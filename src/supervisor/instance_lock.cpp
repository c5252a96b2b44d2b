#include "supervisor/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/catalogue.hpp"
#include "base/unique_fd.hpp"
#include "supervisor/lock_holder.hpp"

namespace varnelo {
namespace {

// The whole file through a second, read-only descriptor; nothing when it
// cannot be read.
std::optional<std::string> read_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string content;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) {
            return content;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether the recorded holder may still run. Only "no such process" says it is
// gone; a permission error means somebody is there. Values that kill() would
// read as a process group or as every process (0 and above INT_MAX) name no
// process at all.
bool holder_alive(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void record_own_pid(int fd) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return;
    }
    std::string text = fmt::format("{}\n", ::getpid());
    [[maybe_unused]] ssize_t ignored = ::write(fd, text.data(), text.size());
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() noexcept {
    if (fd_ != -1) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& data_dir,
                                           std::string_view config_id) {
    std::filesystem::path locks_dir = data_dir / "locks";
    std::error_code ec;
    std::filesystem::create_directories(locks_dir, ec);
    if (ec) {
        return Error(std::string(text(Msg::lock_dir_failed)), ec);
    }
    std::filesystem::path path = locks_dir / fmt::format("{}.lock", config_id);

    for (bool first_attempt = true;; first_attempt = false) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!fd) {
            return Error(fmt::format("failed to create/open {}", path.string()), last_os_error());
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            record_own_pid(fd.get());
            return InstanceLock(std::move(path), fd.release());
        }
        std::error_code lock_error = last_os_error();

        std::optional<std::uint32_t> holder;
        if (auto content = read_lock_file(path)) {
            holder = parse_lock_holder(*content);
        }
        if (holder && holder_alive(*holder)) {
            return Error(
                fmt::format("another varnelo instance is already running (pid={}, lock busy): {}",
                            *holder, path.string()));
        }
        if (!first_attempt) {
            return Error(fmt::format("failed to acquire instance lock: {} ({})", path.string(),
                                     lock_error.message()));
        }
        // Stale: a new file at the same path no longer conflicts with whoever
        // holds the old one.
        std::filesystem::remove(path, ec);
    }
}

}  // namespace varnelo
