#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// Strict base64 of RFC 4648: the standard alphabet, "=" padding up to a
// multiple of four, zero bits in the unused low bits of the last symbol and
// nothing else (no white space, no line breaks). Nothing when the text breaks
// any of these rules, so one key or signature has exactly one spelling.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace varnelo
