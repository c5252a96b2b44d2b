#pragma once

#include <boost/url/url_view_base.hpp>

#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// Whether a core may be fetched from this URL: https, a host, and that host
// equal to `download_domain` or under it. Errors: "download url must be
// https", "download url missing host", "download url host not allowed".
Result<void> check_download_url(const boost::urls::url_view_base& url,
                                std::string_view download_domain);

}  // namespace varnelo
