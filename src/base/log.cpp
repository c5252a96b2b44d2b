/*
 * write_line builds the whole line, timestamp included, before taking the stream's mutex. The
 * mutex is held across write_whole because one line can take several write calls. Timestamps use
 * the local offset for the current second, turned into wall-clock fields by shifting the UTC
 * seconds.
 */
#include "base/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace varnelo {
namespace {

// 93,599 s is 25 h 59 min 59 s.
constexpr long max_offset_seconds = 93'599;

std::optional<long> local_utc_offset(std::time_t seconds) {
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    // tm_gmtoff is the seconds east of UTC in effect at that instant, daylight saving included.
    return local.tm_gmtoff;
}

std::mutex& stream_lock(int fd) {
    static std::mutex stdout_lock;
    static std::mutex stderr_lock;
    // Any descriptor other than standard output shares the standard-error mutex.
    return fd == STDOUT_FILENO ? stdout_lock : stderr_lock;
}

void write_line(int fd, std::string_view level, std::string_view message) {
    std::string line =
        fmt::format("{} [varnelo-launcher][{}] {}\n", log_timestamp(), level, message);
    std::lock_guard guard(stream_lock(fd));
    write_whole(fd, line);
}

}  // namespace

void write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string format_log_timestamp(std::chrono::system_clock::time_point instant,
                                 std::optional<long> utc_offset_seconds) {
    using namespace std::chrono;
    long offset = 0;
    if (utc_offset_seconds && *utc_offset_seconds >= -max_offset_seconds &&
        *utc_offset_seconds <= max_offset_seconds) {
        offset = *utc_offset_seconds;
    }
    auto since_epoch = instant.time_since_epoch();
    // floor keeps the fraction non-negative even for instants before the epoch.
    auto whole_seconds = floor<seconds>(since_epoch);
    // Units of 100 ns, shown as seven digits: 0.042 s is 42,000,000 ns, giving 420,000 ticks and
    // ".0420000".
    auto ticks = duration_cast<nanoseconds>(since_epoch - whole_seconds).count() / 100;
    // Shifting the UTC seconds by the offset and reading them with gmtime_r gives local wall-clock
    // fields without consulting the time zone again.
    std::time_t local_seconds = whole_seconds.count() + offset;
    std::tm fields{};
    if (gmtime_r(&local_seconds, &fields) == nullptr) {
        return "unknown-time";
    }
    // Seconds of the offset are not shown; hours and minutes carry its sign.
    long offset_minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}{}{:02}:{:02}",
                       fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                       fields.tm_min, fields.tm_sec, ticks, offset < 0 ? '-' : '+',
                       offset_minutes / 60, offset_minutes % 60);
}

std::string log_timestamp() {
    auto now = std::chrono::system_clock::now();
    // The offset is looked up for the same whole second that is formatted.
    std::time_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return format_log_timestamp(now, local_utc_offset(seconds));
}

void log_info(std::string_view message) {
    write_line(STDOUT_FILENO, "info", message);
}
void log_warn(std::string_view message) {
    write_line(STDERR_FILENO, "warn", message);
}
void log_error(std::string_view message) {
    write_line(STDERR_FILENO, "errr", message);
}

}  // namespace varnelo
