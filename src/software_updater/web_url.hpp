#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view_base.hpp>

#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// An absolute URL from text as a browser would take it: surrounding spaces
// and control characters, tabs and line breaks dropped, spaces and the other
// characters browsers escape percent-encoded, the scheme in lower case. The
// error cause is the parser's.
Result<boost::urls::url> parse_web_url(std::string_view text);

// The same text taken as a reference (a bare path or file name will do)
// resolved against `base`.
Result<boost::urls::url> resolve_web_url(const boost::urls::url_view_base& base,
                                         std::string_view text);

}  // namespace varnelo
