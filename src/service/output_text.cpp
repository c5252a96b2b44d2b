/*
 * Turns captured command output into UTF-8. A byte-order mark picks the decoder, and UTF-16 input
 * is rebuilt into UTF-8 one code point at a time. The result is then checked as UTF-8, and any
 * failure gives an empty string.
 */
#include "service/output_text.hpp"

#include <cstdint>
#include <optional>

#include "base/text.hpp"

namespace varnelo {
namespace {

// Encodes one code point as one to four bytes. For example, U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6)
// and then 0xA9 (0x80 | 0xE9 & 0x3F).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict: an odd byte count or an unpaired surrogate makes the whole text
// invalid.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    auto unit = [&](std::size_t i) -> char32_t {
        auto first = static_cast<std::uint8_t>(bytes[i]);
        auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return big_endian ? (first << 8) | second : (second << 8) | first;
    };
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A low surrogate is only valid directly after a high one, and in that case the branch
        // below consumes it.
        if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate in the last unit has no partner.
            if (i + 2 >= bytes.size()) {
                return std::nullopt;
            }
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // and i skips past the low unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::string decode_output_text(std::string_view bytes) {
    std::optional<std::string> text;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        text = std::string(bytes);
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = decode_utf16(bytes.substr(2), true);
    } else if (bytes.starts_with("\xFF\xFE")) {
        text = decode_utf16(bytes.substr(2), false);
    } else {
        text = std::string(bytes);
    }
    // Text from the UTF-8 mark, or with no mark at all, is checked here as well.
    if (!text || !is_valid_utf8(*text)) {
        return {};
    }
    return *std::move(text);
}

}  // namespace varnelo
