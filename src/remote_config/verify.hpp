#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "remote_config/key_lookup.hpp"
#include "remote_config/verified_config.hpp"

namespace varnelo {

// Whether a trimmed key identifier may be looked up: one or more ASCII
// letters, digits, "-" and "_". Anything else never reaches DNS.
bool is_valid_kid(std::string_view kid);

// The configuration of a correctly signed envelope, or nothing; every reason
// for refusing it looks the same to the caller. Runs on the calling
// coroutine's executor; `text` and `settings` must outlive the call.
boost::asio::awaitable<std::optional<VerifiedConfig>> verify_remote_config(
    std::string_view text, const KeyLookupSettings& settings);

}  // namespace varnelo
