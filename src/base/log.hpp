#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// One line per call: "<timestamp> [varnelo-launcher][info] <message>".
// info goes to standard output, warn and errr to standard error; each line is
// one write, so lines of concurrent tasks never interleave.
void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

// The local time of now, e.g. 2025-03-01T09:05:07.0420000+08:00.
std::string log_timestamp();

// The instant at the given offset east of UTC, in seconds; at UTC when the
// offset is unknown or beyond ±93,599 seconds.
std::string format_log_timestamp(std::chrono::system_clock::time_point instant,
                                 std::optional<long> utc_offset_seconds);

// Writes the whole text to the descriptor, retrying short writes. A closed or
// broken stream loses the text and nothing else happens.
void write_whole(int fd, std::string_view text);

}  // namespace varnelo
