/*
 * Makes a self-signed P-256 certificate and its key, valid for 30 days, by running openssl through
 * the shell with its output discarded.
 */
#include "support/untrusted_certificate.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace varnelo::testing {

CertificateFiles make_untrusted_certificate(const std::filesystem::path& dir) {
    CertificateFiles files{dir / "untrusted.pem", dir / "untrusted.key"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30"
        " -subj /CN=api.varnelo.test"
        " -addext subjectAltName=DNS:varnelo.test,DNS:*.varnelo.test,DNS:localhost,IP:127.0.0.1"
        " -keyout '" +
        files.key.string() + "' -out '" + files.cert.string() + "' >/dev/null 2>&1";
    // Any nonzero shell status, including one from a missing openssl, throws with the whole
    // command in the message.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("openssl could not make a certificate: " + command);
    }
    return files;
}

}  // namespace varnelo::testing
