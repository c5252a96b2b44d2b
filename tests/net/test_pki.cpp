#include "net/test_pki.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnelo::net::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void run(const std::filesystem::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command);
    }
}

void make_chain(const std::filesystem::path& dir, const std::string& prefix) {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    run(dir, "openssl req -x509 " + key + " -keyout " + prefix + "ca.key -out " + prefix +
                 "ca.pem -days 2 -subj '/CN=" + prefix + "Net Test CA'" +
                 " -addext basicConstraints=critical,CA:TRUE" +
                 " -addext keyUsage=critical,keyCertSign,cRLSign");
    run(dir, "openssl req " + key + " -keyout " + prefix + "server.key -out " + prefix +
                 "server.csr -subj /CN=api.varnelo.test");
    run(dir, "openssl x509 -req -in " + prefix + "server.csr -CA " + prefix + "ca.pem -CAkey " +
                 prefix + "ca.key -CAcreateserial -out " + prefix +
                 "server.pem -days 2 -extfile server.ext");
}

TestPki make_pki() {
    char pattern[] = "/tmp/varnelo-net-pki-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::filesystem::path dir(pattern);
    std::ofstream(dir / "server.ext") << "subjectAltName=DNS:api.varnelo.test,IP:127.0.0.1\n"
                                         "basicConstraints=critical,CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n";
    make_chain(dir, "");
    make_chain(dir, "untrusted-");
    TestPki pki{read_file(dir / "ca.pem"),
                read_file(dir / "server.pem"),
                read_file(dir / "server.key"),
                read_file(dir / "untrusted-ca.pem"),
                read_file(dir / "untrusted-server.pem"),
                read_file(dir / "untrusted-server.key")};
    std::filesystem::remove_all(dir);
    return pki;
}

}  // namespace

const TestPki& test_pki() {
    static const TestPki pki = make_pki();
    return pki;
}

}  // namespace varnelo::net::test
