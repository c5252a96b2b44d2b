/*
 * Formats download progress in megabytes and limits how often it is reported. ProgressMeter
 * remembers the byte count and time of its last report. update returns nothing until a second has
 * passed, then works out the speed from the bytes added since that report and builds the line with
 * progress_line.
 */
#include "software_updater/download_progress.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/catalogue.hpp"

namespace varnelo {

namespace {

constexpr double bytes_per_megabyte = 1024.0 * 1024.0;
// Dividing by a span shorter than this would only print noise.
constexpr double shortest_span_seconds = 0.001;

}  // namespace

std::string megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / bytes_per_megabyte);
}

std::string progress_line(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                          double megabytes_per_second) {
    if (total && *total != 0) {
        const double ratio = static_cast<double>(downloaded) / static_cast<double>(*total);
        // Capped at 100, so a count past the announced total still shows 100. For example, 750 of
        // 1000 bytes gives 75.
        const long percent = std::lround(std::min(ratio * 100.0, 100.0));
        return format(Msg::download_progress, percent, megabytes(downloaded), megabytes(*total),
                      megabytes_per_second);
    }
    return format(Msg::download_progress_no_total, megabytes(downloaded), megabytes_per_second);
}

ProgressMeter::ProgressMeter(std::uint64_t start_count, Clock::time_point start)
    : last_count_(start_count), last_time_(start) {}

std::optional<std::string> ProgressMeter::update(std::uint64_t downloaded,
                                                 std::optional<std::uint64_t> total,
                                                 Clock::time_point now) {
    if (now - last_time_ < std::chrono::seconds(1)) {
        return std::nullopt;
    }
    const double elapsed =
        std::max(std::chrono::duration<double>(now - last_time_).count(), shortest_span_seconds);
    // A count that went backwards gives a speed of 0 instead of a wrapped, huge difference.
    const std::uint64_t fresh = downloaded > last_count_ ? downloaded - last_count_ : 0;
    const double speed = static_cast<double>(fresh) / elapsed / bytes_per_megabyte;
    last_time_ = now;
    last_count_ = downloaded;
    return progress_line(downloaded, total, speed);
}

}  // namespace varnelo
