/*
 * Parses URL text the way a loose web source may write it. clean_url_text trims and
 * percent-encodes it first. parse_web_url then requires an absolute URI, while resolve_web_url
 * accepts a reference and resolves it against a base. Both finish by rejecting a path glued to the
 * authority and by lower-casing the scheme.
 */
#include "software_updater/web_url.hpp"

#include <boost/url/parse.hpp>

#include <string>

namespace varnelo {

namespace {

bool is_control_or_space(char c) {
    // The unsigned cast keeps bytes of 0x80 and above, such as UTF-8 sequences, out of this class.
    return static_cast<unsigned char>(c) <= 0x20;
}

// Brings browser-acceptable text into the stricter form the URL parser wants.
std::string clean_url_text(std::string_view text) {
    while (!text.empty() && is_control_or_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_control_or_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string cleaned;
    cleaned.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            // Tabs and line breaks inside the text are dropped, not encoded.
            case '\t':
            case '\n':
            case '\r':
                break;
            case ' ':
                cleaned += "%20";
                break;
            case '"':
                cleaned += "%22";
                break;
            case '<':
                cleaned += "%3C";
                break;
            case '>':
                cleaned += "%3E";
                break;
            case '`':
                cleaned += "%60";
                break;
            case '{':
                cleaned += "%7B";
                break;
            case '}':
                cleaned += "%7D";
                break;
            case '|':
                cleaned += "%7C";
                break;
            case '^':
                cleaned += "%5E";
                break;
            // Other characters, including % and non-ASCII bytes, pass unchanged.
            default:
                cleaned += c;
        }
    }
    return cleaned;
}

// The parser lets "host:44x/core" through as port 44 and path "x/core"; a
// path right after an authority must start with "/".
Result<boost::urls::url> finish(boost::urls::url url) {
    if (url.has_authority() && !url.encoded_path().empty() &&
        !url.encoded_path().starts_with('/')) {
        return Error("url parse failed", Error("invalid port"));
    }
    // The scheme is lower-cased, e.g. HTTPS becomes https.
    url.normalize_scheme();
    return url;
}

}  // namespace

Result<boost::urls::url> parse_web_url(std::string_view text) {
    const std::string cleaned = clean_url_text(text);
    const auto parsed = boost::urls::parse_uri(cleaned);
    if (!parsed) {
        return Error("url parse failed", parsed.error());
    }
    return finish(boost::urls::url(*parsed));
}

Result<boost::urls::url> resolve_web_url(const boost::urls::url_view_base& base,
                                         std::string_view text) {
    const std::string cleaned = clean_url_text(text);
    const auto reference = boost::urls::parse_uri_reference(cleaned);
    if (!reference) {
        return Error("url parse failed", reference.error());
    }
    // A reference with its own scheme replaces the base; a relative one takes the base's scheme
    // and authority.
    boost::urls::url resolved;
    if (const auto done = boost::urls::resolve(base, *reference, resolved); !done) {
        return Error("url parse failed", done.error());
    }
    return finish(std::move(resolved));
}

}  // namespace varnelo
