#pragma once

#include <string>
#include <string_view>

namespace varnelo {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the code point is Unicode White_Space.
bool is_unicode_whitespace(char32_t c);

// The UTF-8 text without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);

// Decodes the UTF-8 code point at `pos`, advancing `pos` past it; invalid
// bytes yield U+FFFD and advance by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace varnelo
