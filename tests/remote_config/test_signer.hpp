#pragma once

#include <string>
#include <string_view>

namespace varnelo::testing {

// Base64 with padding, as a publisher writes it.
std::string encode_base64(std::string_view bytes);

// An Ed25519 key pair for signing envelopes in tests.
class TestSigner {
  public:
    // A fresh random key.
    TestSigner();
    // The key of a 32-byte seed.
    explicit TestSigner(std::string seed);

    const std::string& seed() const { return seed_; }
    std::string public_key() const;
    std::string public_key_base64() const { return encode_base64(public_key()); }
    std::string sign(std::string_view message) const;
    std::string sign_base64(std::string_view message) const { return encode_base64(sign(message)); }

  private:
    std::string seed_;
};

}  // namespace varnelo::testing
