#pragma once

#include <string>
#include <string_view>

namespace varnelo {

// Captured command output as UTF-8 text. A leading byte-order mark selects
// UTF-8, UTF-16BE or UTF-16LE and is dropped; without one the bytes are read
// as UTF-8. Bytes that are not valid in the selected encoding give "".
std::string decode_output_text(std::string_view bytes);

}  // namespace varnelo
