#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace varnelo {

// A byte count as megabytes with one fixed decimal: 5242880 -> "5.0 MB".
std::string megabytes(std::uint64_t bytes);

// The progress line of a download that holds `downloaded` bytes, with the
// percentage when the total is known and not 0, and the speed in MB/s.
std::string progress_line(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                          double megabytes_per_second);

// Decides when a download reports its progress: at most once per whole
// second, with the speed over the span since the previous report.
class ProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;

    ProgressMeter(std::uint64_t start_count, Clock::time_point start);

    // The line to log now, if a second has passed since the last one.
    std::optional<std::string> update(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                                      Clock::time_point now);

  private:
    std::uint64_t last_count_;
    Clock::time_point last_time_;
};

}  // namespace varnelo
