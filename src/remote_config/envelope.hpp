#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// The JSON envelope the configuration service answers with.
struct SignedConfigEnvelope {
    // The configuration text, unescaped: the signed bytes.
    std::string data;
    // Base64 of the Ed25519 signature of `data`, as sent.
    std::string sig;
    // The signing key's identifier, as sent (not yet trimmed).
    std::string kid;
};

// Exactly one JSON value, with white space around it allowed: an object with
// the string members "data", "sig" and "kid" each exactly once (others are
// ignored), or an array of exactly these three strings in that order.
Result<SignedConfigEnvelope> parse_signed_config_envelope(std::string_view text);

}  // namespace varnelo
