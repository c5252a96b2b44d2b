/*
 * Gathers etag and last-modified from response headers. Each one is taken separately from the
 * response when it is present and usable, and otherwise from the previous set.
 */
#include "config_updater/cache_validators.hpp"

#include <algorithm>

namespace varnelo {
namespace {

std::optional<std::string> usable_header(const std::vector<net::HttpHeader>& headers,
                                         std::string_view name) {
    // Names are compared exactly as stored, case included, and the first header with that name
    // decides even when a later one would be usable.
    auto found = std::find_if(headers.begin(), headers.end(),
                              [&](const net::HttpHeader& h) { return h.name == name; });
    if (found == headers.end() || !is_usable_validator(found->value)) {
        return std::nullopt;
    }
    return found->value;
}

}  // namespace

bool is_usable_validator(std::string_view value) {
    // An empty value passes, since all_of is true on an empty range; a value containing a newline
    // or a byte above 0x7E does not.
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return (c >= ' ' && c <= '~') || c == '\t'; });
}

CacheValidators next_validators(const std::vector<net::HttpHeader>& headers,
                                const std::optional<CacheValidators>& previous) {
    CacheValidators next;
    next.etag = usable_header(headers, "etag");
    next.last_modified = usable_header(headers, "last-modified");
    // With no previous set, a missing or unusable header simply stays empty.
    if (previous) {
        if (!next.etag) {
            next.etag = previous->etag;
        }
        if (!next.last_modified) {
            next.last_modified = previous->last_modified;
        }
    }
    return next;
}

}  // namespace varnelo
