/*
 * Turns an ETag header value into a canonical 32-digit lower-case hex MD5, or into nothing when
 * the value does not reduce to one.
 */
#include "software_updater/etag.hpp"

#include "base/text.hpp"

namespace varnelo {

bool is_canonical_md5(std::string_view text) {
    if (text.size() != 32) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> normalize_etag(std::string_view value) {
    std::string_view text = trim(value);
    // Only the upper-case prefix marks a weak validator (RFC 9110).
    if (text.starts_with("W/")) {
        text = trim(text.substr(2));
    }
    // Any number of quotes on either side is stripped, so unbalanced or doubled quotes are still
    // accepted.
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    std::string md5(trim(text));
    for (char& c : md5) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!is_canonical_md5(md5)) {
        return std::nullopt;
    }
    return md5;
}

}  // namespace varnelo
