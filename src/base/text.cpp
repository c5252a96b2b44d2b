/*
 * Validation, lossy conversion and trimming all go through one decoder, so all three agree on
 * where each sequence starts, ends and turns invalid. Trimming works on code points rather than
 * bytes, so multi-byte spaces such as U+3000 are removed too.
 */
#include "base/text.hpp"

#include <cstdint>

namespace varnelo {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

struct Decoded {
    char32_t code_point;
    // Bytes consumed: the whole sequence when valid, otherwise the maximal
    // prefix of a valid sequence (at least one byte), so that one invalid
    // stretch yields one replacement character.
    std::size_t length;
    bool valid;
};

Decoded decode(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    // These bound the next continuation byte. They are narrowed only for the first continuation
    // after E0, ED, F0 or F4, then reset to 80..BF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        // After E0 the second byte must be A0..BF, which rules out overlong forms; after ED it is
        // capped at 9F, which excludes surrogates.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        // F0 needs at least 90, which rules out overlong forms; F4 is capped at 8F, which keeps
        // code points below U+110000.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        // Continuation bytes 80..BF, C0, C1 and F5..FF can never start a sequence.
        return {replacement_character, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Example: text ending in "E2 82" fails at i = 2, so both bytes are consumed and become
        // one replacement character.
        if (pos + i >= text.size() || byte(i) < low || byte(i) > high) {
            return {replacement_character, i, false};
        }
        code_point = (code_point << 6) | (byte(i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length, true};
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    Decoded d = decode(text, pos);
    pos += d.length;
    return d.code_point;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        Decoded d = decode(bytes, pos);
        if (!d.valid) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        Decoded d = decode(bytes, pos);
        // Valid sequences are copied as their original bytes, not re-encoded.
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            // U+FFFD in UTF-8.
            out.append("\xEF\xBF\xBD");
        }
        pos += d.length;
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // The lookahead uses a copy of the position, so the first non-whitespace code point is
        // left in place.
        if (!is_unicode_whitespace(next_code_point(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = begin;
    // Scans forward from begin and records the end of the last non-whitespace code point. For "
    // ab" followed by U+3000, begin is 1 and end is 3, giving "ab". Invalid bytes decode to
    // U+FFFD, which is not whitespace, so they are kept.
    for (std::size_t pos = begin; pos < text.size();) {
        if (!is_unicode_whitespace(next_code_point(text, pos))) {
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace varnelo
