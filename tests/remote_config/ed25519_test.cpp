/*
 * Checks verify_ed25519 against two fixed published vectors and against keys made by TestSigner.
 * Each valid key, signature and message must pass. Any flipped bit, longer message, mismatched key
 * or wrong length must fail. The vectors are built once, during static initialisation, through
 * from_hex.
 */
#include <gtest/gtest.h>

#include "remote_config/ed25519.hpp"
#include "test_signer.hpp"

namespace varnelo {
namespace {

// Turns each pair of hex digits into one byte, so "0a7f" gives the bytes 0x0a and 0x7f. With an
// odd count the last digit is dropped, because the loop needs i + 1 < size. std::stoi throws on a
// pair that is not hex.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// RFC 8032, section 7.1, tests 1 and 2.
struct Vector {
    std::string public_key;
    std::string message;
    std::string signature;
};
// The first vector signs an empty message, so verifying over zero bytes is covered too.
const std::vector<Vector> rfc_vectors{
    {from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
     from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc6"
              "1e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
    {from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), from_hex("72"),
     from_hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
              "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
};

TEST(Ed25519, VerifiesTheRfcVectors) {
    for (const auto& v : rfc_vectors) {
        EXPECT_TRUE(verify_ed25519(v.public_key, v.signature, v.message));
    }
}

TEST(Ed25519, RefusesAnyChangedByte) {
    for (const auto& v : rfc_vectors) {
        // Flips the low bit of every seventh byte (0, 7, ..., 63), which reaches both 32-byte
        // halves of the signature without trying all 64 positions.
        for (std::size_t i = 0; i < v.signature.size(); i += 7) {
            std::string signature = v.signature;
            signature[i] = static_cast<char>(signature[i] ^ 0x01);
            EXPECT_FALSE(verify_ed25519(v.public_key, signature, v.message)) << i;
        }
        std::string key = v.public_key;
        // A key with one bit changed, and then a message with one extra byte, must each break the
        // match.
        key[5] = static_cast<char>(key[5] ^ 0x80);
        EXPECT_FALSE(verify_ed25519(key, v.signature, v.message));
        EXPECT_FALSE(verify_ed25519(v.public_key, v.signature, v.message + "x"));
    }
    // The two vectors do not vouch for each other.
    EXPECT_FALSE(verify_ed25519(rfc_vectors[0].public_key, rfc_vectors[1].signature,
                                rfc_vectors[1].message));
}

TEST(Ed25519, RefusesWrongSizes) {
    const Vector& v = rfc_vectors[1];
    // Keys must be exactly 32 bytes and signatures exactly 64; one byte short or long on either
    // side is refused, and all-empty input must return false rather than fail.
    EXPECT_FALSE(verify_ed25519(v.public_key.substr(0, 31), v.signature, v.message));
    EXPECT_FALSE(verify_ed25519(v.public_key + '\0', v.signature, v.message));
    EXPECT_FALSE(verify_ed25519(v.public_key, v.signature.substr(0, 63), v.message));
    EXPECT_FALSE(verify_ed25519(v.public_key, v.signature + '\0', v.message));
    EXPECT_FALSE(verify_ed25519("", "", ""));
}

TEST(Ed25519, VerifiesWhatAPublisherSigns) {
    testing::TestSigner signer;
    const std::string message = "{\"a\":\"\xE5\x90\xAF\"}\n";
    EXPECT_TRUE(verify_ed25519(signer.public_key(), signer.sign(message), message));
    // A fresh TestSigner draws a new random seed, so its public key does not match a signature
    // made by signer.
    EXPECT_FALSE(verify_ed25519(testing::TestSigner().public_key(), signer.sign(message), message));
}

}  // namespace
}  // namespace varnelo
