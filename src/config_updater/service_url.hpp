#pragma once

#include <boost/url/url.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config_updater/client_identity.hpp"

namespace varnelo {

// application/x-www-form-urlencoded, byte for byte: "*-._", digits and
// letters stay, a space becomes "+", every other byte becomes "%XX".
std::string form_urlencode(std::string_view text);

// Whole milliseconds since 1970-01-01T00:00:00Z in decimal; "0" before it.
std::string unix_millis(std::chrono::system_clock::time_point now);

// base (trailing "/" removed) + "/" + segment, with the identity query
// ts, host, uid, os, arch, ver and type=safe appended. The only error is
// "invalid base url".
Result<boost::urls::url> build_service_url(std::string_view base, std::string_view segment,
                                           const ClientIdentity& identity);
// The same, with `now` as the request time.
Result<boost::urls::url> build_service_url(std::string_view base, std::string_view segment,
                                           const ClientIdentity& identity,
                                           std::chrono::system_clock::time_point now);

// "varnelo-launcher-" and the build version: the user-agent of every request
// to the vendor services.
std::string user_agent();

}  // namespace varnelo
