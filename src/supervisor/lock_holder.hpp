#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnelo {

// The process id recorded in a lock file's bytes: UTF-8 text whose first
// whitespace-separated token is an optional "+" and ASCII digits, at most
// 4294967295. Anything else records no holder.
std::optional<std::uint32_t> parse_lock_holder(std::string_view content);

}  // namespace varnelo
