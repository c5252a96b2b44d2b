/*
 * Verifies a remote configuration end to end. It trims and parses the envelope, checks the
 * characters of the trimmed kid, looks up the key in DNS, and decodes key and signature from
 * strict base64. It then checks their sizes and the Ed25519 signature over the data. Each check
 * that fails returns nothing.
 */
#include "remote_config/verify.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "base/text.hpp"
#include "remote_config/base64.hpp"
#include "remote_config/ed25519.hpp"
#include "remote_config/envelope.hpp"

namespace varnelo {

bool is_valid_kid(std::string_view kid) {
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    };
    return !kid.empty() && std::all_of(kid.begin(), kid.end(), allowed);
}

boost::asio::awaitable<std::optional<VerifiedConfig>> verify_remote_config(
    std::string_view text, const KeyLookupSettings& settings) {
    const std::string_view envelope_text = trim(text);
    auto envelope = parse_signed_config_envelope(envelope_text);
    if (!envelope) {
        co_return std::nullopt;
    }
    // Only the kid is trimmed. A sig with surrounding white space fails strict base64 below.
    const std::string_view kid = trim(envelope->kid);
    if (!is_valid_kid(kid)) {
        co_return std::nullopt;
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // DNS is asked only after the kid passes is_valid_kid, and it is asked on the coroutine's own
    // executor.
    auto key_text = co_await lookup_signing_key(executor, std::string(kid), settings);
    if (!key_text) {
        co_return std::nullopt;
    }
    auto key = decode_base64(*key_text);
    if (!key || key->size() != ED25519_PUBLIC_KEY_SIZE) {
        co_return std::nullopt;
    }
    auto signature = decode_base64(envelope->sig);
    if (!signature || signature->size() != ED25519_SIGNATURE_SIZE) {
        co_return std::nullopt;
    }
    if (!verify_ed25519(*key, *signature, envelope->data)) {
        co_return std::nullopt;
    }
    // envelope_text views the caller's `text`, so it is copied into the result, while data is
    // moved out of the parsed envelope.
    co_return VerifiedConfig{std::move(envelope->data), std::string(envelope_text)};
}

}  // namespace varnelo
