#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// The MD5 that an ETag value denotes, as 32 lower-case hex digits: quotes,
// a "W/" prefix, surrounding white space and upper case are tolerated.
std::optional<std::string> normalize_etag(std::string_view value);

// Whether the text is already an MD5 in that canonical form.
bool is_canonical_md5(std::string_view text);

}  // namespace varnelo
