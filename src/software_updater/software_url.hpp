#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <string_view>

#include "base/result.hpp"
#include "config_updater/client_identity.hpp"
#include "software_updater/software_updater_settings.hpp"

namespace varnelo {

// Asks the software service where the core of this config-id is published:
// one request, no redirect followed; the answer is a redirect or a short text
// body. The URL returned has passed check_download_url.
boost::asio::awaitable<Result<boost::urls::url>> resolve_software_url(
    const SoftwareUpdaterSettings& settings, std::string_view config_id,
    const ClientIdentity& identity);

}  // namespace varnelo
