/*
 * Checks VendorSim end to end by running curl against a live simulator. The tests cover serving a
 * published config and logging its request, serving a file with its MD5 as etag, consuming script
 * rules, presenting an untrusted certificate, and reporting the log when the simulator cannot
 * start.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "support/untrusted_certificate.hpp"
#include "support/vendor_sim.hpp"

namespace varnelo::testing {
namespace {

std::string curl(const VendorSim& sim, const std::string& path, const std::filesystem::path& out,
                 const std::string& options = "") {
    const std::string command = "curl -sS " + options + " --max-time 20 --cacert " +
                                vendor_sim_ca().string() +
                                " --resolve api.varnelo.test:" + std::to_string(sim.https_port()) +
                                ":127.0.0.1 -o " + out.string() + " '" + sim.url(path) + "'";
    // A failed curl is recorded but does not stop the test; reading out then throws if curl wrote
    // nothing.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_whole_file(out);
}

TEST(VendorSimFixture, ServesPublishedConfigAndLogsTheRequest) {
    std::filesystem::path state;
    {
        VendorSim sim;
        state = sim.state_dir();
        // Base64 of a 32-byte key is 44 characters: 11 groups of 3 bytes, each giving 4
        // characters, with padding.
        EXPECT_EQ(sim.public_key("k1").size(), 44u);
        EXPECT_FALSE(sim.dns_address().empty());
        sim.publish_config("abcdefgh01234567", "{\"mode\": 1}");

        TempDir out;
        const auto body = curl(sim, "/config/abcdefgh01234567?ts=5&host=a+b", out.path() / "body");
        auto envelope = boost::json::parse(body).as_object();
        EXPECT_EQ(envelope.at("data").as_string(), "{\"mode\": 1}");
        EXPECT_EQ(envelope.at("kid").as_string(), "k1");

        const auto requests = sim.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0].as_object();
        EXPECT_EQ(request.at("path").as_string(), "/config/abcdefgh01234567");
        // The decoded query turns '+' into a space, while raw_query keeps the bytes as sent.
        EXPECT_EQ(request.at("query").at("host").as_string(), "a b");
        EXPECT_EQ(request.at("raw_query").as_string(), "ts=5&host=a+b");
    }
    EXPECT_FALSE(std::filesystem::exists(state));
}

TEST(VendorSimFixture, ServesFilesWithTheirMd5AsEtag) {
    VendorSim sim;
    const std::string content(70000, 'c');
    const auto md5 = sim.publish_file("core.bin", content);
    TempDir out;
    EXPECT_EQ(curl(sim, "/files/core.bin", out.path() / "core"), content);
    const auto head = curl(sim, "/files/core.bin", out.path() / "head", "-I");
    // With -I the file holds response headers, and the etag header is the quoted MD5 returned by
    // publish_file.
    EXPECT_NE(head.find("etag: \"" + md5 + "\""), std::string::npos) << head;
}

TEST(VendorSimFixture, ScriptRulesAreConsumedAndReadBack) {
    VendorSim sim;
    sim.set_script(
        boost::json::array{boost::json::object{{"path_prefix", "/config/"}, {"status", 503}}});
    sim.add_rule({{"path_prefix", "/software/"}, {"status", 404}, {"times", -1}});
    TempDir out;
    // Without --fail, curl exits 0 on the scripted 503. The one request matching "/config/" uses
    // up the first rule, leaving only the "/software/" rule.
    curl(sim, "/config/x", out.path() / "body");
    const auto left = sim.script();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].at("path_prefix").as_string(), "/software/");
}

TEST(VendorSimFixture, ServesAnUntrustedCertificateWhenAsked) {
    TempDir dir;
    const auto certificate = make_untrusted_certificate(dir.path());
    VendorSimOptions options;
    options.cert = certificate.cert;
    options.key = certificate.key;
    VendorSim sim(options);
    const std::string command =
        "curl -sS --max-time 20 --cacert " + vendor_sim_ca().string() +
        " -o /dev/null https://localhost:" + std::to_string(sim.https_port()) + "/ 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 60);  // curl: peer certificate cannot be authenticated
}

TEST(VendorSimFixture, ReportsTheLogWhenTheSimulatorCannotStart) {
    VendorSimOptions options;
    options.cert = "/nonexistent/server.pem";
    try {
        // A missing certificate file stops the simulator before it is ready, so the constructor
        // throws with a log that names the path.
        VendorSim sim(options);
        FAIL() << "started without a certificate";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("nonexistent"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace varnelo::testing
