#pragma once

#include <filesystem>

namespace varnelo::testing {

struct CertificateFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// A self-signed server certificate for the simulator's names (varnelo.test,
// *.varnelo.test, localhost, 127.0.0.1) that no build trusts, written into dir.
// Hand it to VendorSimOptions to see a client refuse the server. Throws
// std::runtime_error when openssl fails.
CertificateFiles make_untrusted_certificate(const std::filesystem::path& dir);

}  // namespace varnelo::testing
