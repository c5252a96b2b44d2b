/*
 * Checks an Ed25519 signature through OpenSSL's EVP interface. The raw public key becomes an
 * EVP_PKEY, a digest-verify context is set up for it, and the one-shot EVP_DigestVerify decides.
 * The unique_ptr deleters free both OpenSSL objects on every return path.
 */
#include "remote_config/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

namespace varnelo {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool verify_ed25519(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
    // Wrong lengths are refused before OpenSSL is called. Every failure, including allocation
    // failure, reads as an invalid signature.
    if (public_key.size() != ED25519_PUBLIC_KEY_SIZE ||
        signature.size() != ED25519_SIGNATURE_SIZE) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx) {
        return false;
    }
    // Ed25519 hashes internally: the digest must be null and the message goes
    // through the one-shot call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // EVP_DigestVerify returns 1 only for a valid signature. Both 0 and negative error values give
    // false.
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                            message.size()) == 1;
}

}  // namespace varnelo
