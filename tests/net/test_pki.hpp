#pragma once

#include <string>

namespace varnelo::net::test {

// Certificates made once per test process with the openssl command: a
// trusted CA with a server certificate for api.varnelo.test and 127.0.0.1,
// and an untrusted CA with a certificate for the same names.
struct TestPki {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
    std::string untrusted_ca_pem;
    std::string untrusted_cert_pem;
    std::string untrusted_key_pem;
};

const TestPki& test_pki();

}  // namespace varnelo::net::test
