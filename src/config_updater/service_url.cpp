/*
 * Builds request URLs for the configuration service. The base URL and one path segment are joined
 * and parsed, then seven identity pairs are appended after any query the URL already carries, each
 * key and value encoded by form_urlencode. The timestamp pair comes from unix_millis, using either
 * the current clock or a time the caller supplies.
 */
#include "config_updater/service_url.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <utility>

#include "base/build_info.hpp"

namespace varnelo {
namespace {

// This is the set of bytes that form encoding leaves unchanged; every other byte becomes either
// '+' (for a space) or a percent escape.
bool stays_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string form_urlencode(std::string_view text) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        // Working on unsigned bytes keeps bytes above 0x7F from going negative, so the shifts
        // below index hex in range; for example, 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (stays_as_is(c)) {
            encoded.push_back(ch);
        } else if (c == ' ') {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

std::string unix_millis(std::chrono::system_clock::time_point now) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A time before the epoch is clamped to "0" rather than producing a negative number.
    return std::to_string(millis < 0 ? 0 : millis);
}

Result<boost::urls::url> build_service_url(std::string_view base, std::string_view segment,
                                           const ClientIdentity& identity) {
    return build_service_url(base, segment, identity, std::chrono::system_clock::now());
}

Result<boost::urls::url> build_service_url(std::string_view base, std::string_view segment,
                                           const ClientIdentity& identity,
                                           std::chrono::system_clock::time_point now) {
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    std::string text(base);
    text += '/';
    text += segment;
    // The parse covers the whole joined text, so a malformed segment is also reported as an
    // invalid base url.
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return Error("invalid base url", Error(parsed.error().message()));
    }
    boost::urls::url url(*parsed);

    const std::string ts = unix_millis(now);
    const std::array<std::pair<std::string_view, std::string_view>, 7> pairs{{
        {"ts", ts},
        {"host", identity.host},
        {"uid", identity.uid},
        {"os", identity.os},
        {"arch", identity.arch},
        {"ver", identity.ver},
        {"type", "safe"},
    }};
    // The pairs go after whatever query the URL already has.
    std::string query(url.encoded_query());
    for (const auto& [key, value] : pairs) {
        if (!query.empty()) {
            query += '&';
        }
        query += form_urlencode(key);
        query += '=';
        query += form_urlencode(value);
    }
    // The query is set as already encoded, so the '%' escapes and '+' signs produced above are not
    // escaped a second time.
    url.set_encoded_query(query);
    return url;
}

std::string user_agent() {
    return std::string(LAUNCHER_NAME) + "-" + std::string(LAUNCHER_VERSION);
}

}  // namespace varnelo
