#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace varnelo {

// The HTTP cache validators of the last configuration seen, sent back so the
// service can answer 304.
struct CacheValidators {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;

    bool operator==(const CacheValidators&) const = default;
};

// Whether a header value may be sent back as it is: printable ASCII and tabs
// only.
bool is_usable_validator(std::string_view value);

// The validators of a response whatever its status: its own "etag" and
// "last-modified" where usable, exactly as received, else the previous ones.
CacheValidators next_validators(const std::vector<net::HttpHeader>& headers,
                                const std::optional<CacheValidators>& previous);

}  // namespace varnelo
