/*
 * Implements TestSigner on OpenSSL. A key pair is held only as its seed; every public_key or sign
 * call rebuilds the EVP_PKEY from that seed. encode_base64 wraps EVP_EncodeBlock.
 */
#include "test_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace varnelo::testing {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

Pkey private_key(const std::string& seed) {
    // OpenSSL returns null for a seed of the wrong length. A bad seed passed to the explicit
    // constructor therefore throws here, on first use, and not at construction.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
    if (!key) {
        throw std::runtime_error("bad Ed25519 seed");
    }
    return key;
}

}  // namespace

std::string encode_base64(std::string_view input) {
    // Four characters per three input bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // appends. For 32 bytes that is 4 * 11 + 1 = 45, and the resize to the returned 44 drops the
    // NUL.
    std::string text(4 * ((input.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes(input),
                                       static_cast<int>(input.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

TestSigner::TestSigner() : seed_(32, '\0') {
    // RAND_bytes returns 1 only on success; a seed left as zeros would give every signer the same
    // key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed_.data()), 32) != 1) {
        throw std::runtime_error("no random bytes");
    }
}

TestSigner::TestSigner(std::string seed) : seed_(std::move(seed)) {}

std::string TestSigner::public_key() const {
    std::string key(32, '\0');
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(private_key(seed_).get(),
                                    reinterpret_cast<unsigned char*>(key.data()), &length) != 1) {
        throw std::runtime_error("no public key");
    }
    return key;
}

std::string TestSigner::sign(std::string_view message) const {
    Pkey key = private_key(seed_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 takes no separate digest, so the message digest is null and signing is one-shot
    // through EVP_DigestSign. The signature is always 64 bytes.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes(message), message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    return signature;
}

}  // namespace varnelo::testing
