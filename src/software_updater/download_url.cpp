/*
 * Checks a download URL before any request is made. The scheme must be https in any letter case,
 * there must be an authority with a non-empty host, and that host must be the configured domain or
 * a name under it.
 */
#include "software_updater/download_url.hpp"

#include <string>

#include "base/text.hpp"

namespace varnelo {

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Trailing dots are dropped and ASCII letters lowered before comparing, but the domain is compared
// as given, so it must already be lower case. A suffix counts only at a label boundary: for the
// domain dl.test, x.dl.test passes but xdl.test does not.
bool host_allowed(std::string_view host_text, std::string_view domain) {
    std::string_view host = trim(host_text);
    while (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    std::string lower(host);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower == domain) {
        return true;
    }
    return lower.size() > domain.size() && lower.ends_with(domain) &&
           lower[lower.size() - domain.size() - 1] == '.';
}

}  // namespace

Result<void> check_download_url(const boost::urls::url_view_base& url,
                                std::string_view download_domain) {
    if (!iequals_ascii(url.scheme(), "https")) {
        return Error("download url must be https");
    }
    if (!url.has_authority() || url.encoded_host().empty()) {
        return Error("download url missing host");
    }
    // Decoding percent-escapes cannot remove the literal domain at the end,
    // so the name the client resolves lies under the domain as well.
    if (!host_allowed(url.encoded_host(), download_domain)) {
        return Error("download url host not allowed");
    }
    return {};
}

}  // namespace varnelo
