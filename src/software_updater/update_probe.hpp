#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config_updater/client_identity.hpp"
#include "software_updater/core_paths.hpp"
#include "software_updater/core_record.hpp"
#include "software_updater/software_updater_settings.hpp"

namespace varnelo {

// What the download host says about the published core.
struct UpdateProbe {
    // The answer's ETag and Last-Modified, verbatim, when usable header text.
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    // The published core is neither the installed one nor already staged.
    bool needs_update = false;
    boost::urls::url download_url;
};

// Resolves the download URL and asks its host, with the installed core's MD5
// and the last Last-Modified as validators, whether the core changed.
boost::asio::awaitable<Result<UpdateProbe>> probe_for_update(
    const SoftwareUpdaterSettings& settings, std::string_view config_id,
    const ClientIdentity& identity, const CorePaths& paths, CoreRecord& record);

}  // namespace varnelo
