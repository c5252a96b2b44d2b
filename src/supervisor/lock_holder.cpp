/*
 * Reads a process id from lock-file bytes: the text must be valid UTF-8, is trimmed, and is cut at
 * its first whitespace code point; one leading '+' is dropped and only ASCII digits with a value
 * that fits 32 bits are accepted.
 */
#include "supervisor/lock_holder.hpp"

#include <limits>

#include "base/text.hpp"

namespace varnelo {
namespace {

// Returns the text before the first whitespace code point, or all of it when there is none;
// next_code_point moves pos past each code point it reads.
std::string_view first_token(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (is_unicode_whitespace(next_code_point(text, pos))) {
            return text.substr(0, start);
        }
    }
    return text;
}

}  // namespace

std::optional<std::uint32_t> parse_lock_holder(std::string_view content) {
    if (!is_valid_utf8(content)) {
        return std::nullopt;
    }
    std::string_view token = first_token(trim(content));
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
    }
    if (token.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps value at most 4294967295 before the next multiply, so
        // the 64-bit arithmetic cannot overflow; "4294967296" fails on its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace varnelo
