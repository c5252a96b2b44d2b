#pragma once

#include <string_view>

namespace varnelo {

inline constexpr std::size_t ED25519_PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;

// Plain Ed25519 of RFC 8032 (no context, no pre-hashing): whether `signature`
// is a valid signature of `message` under the raw 32-byte `public_key`.
bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message);

}  // namespace varnelo
