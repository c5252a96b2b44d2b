/*
 * Tests resolve_software_url, which asks the vendor service under /software/ for the download URL
 * of a config-id and checks what comes back. The fixture helpers run one resolution and compare
 * its URL or error message. answer() installs a simulator rule so a test can return any status,
 * headers and body. Answers arrive either as a redirect Location or as a text body.
 */
#include "software_updater/software_url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "software_updater/run_task.hpp"
#include "software_updater/sim_fixture.hpp"

namespace varnelo {
namespace {

using testing::config_id;
using testing::run_task;

class ResolveSoftwareUrl : public testing::WithVendorSim {
  protected:
    Result<boost::urls::url> resolve() {
        return run_task(resolve_software_url(settings, config_id, identity));
    }

    void expect_url(const std::string& url) {
        const auto resolved = resolve();
        ASSERT_TRUE(resolved) << resolved.error().chain();
        EXPECT_EQ(resolved->buffer(), url);
    }

    void expect_error(const std::string& message) {
        const auto resolved = resolve();
        // On an unexpected success, the resolved URL is printed to show what was accepted.
        ASSERT_FALSE(resolved) << resolved->buffer();
        EXPECT_EQ(resolved.error().message(), message);
    }

    void answer(int status, const boost::json::object& headers, const std::string& body = "") {
        sim.add_rule({{"path_prefix", "/software/"},
                      {"status", status},
                      {"headers", headers},
                      {"body", body}});
    }
};

TEST_F(ResolveSoftwareUrl, SendsTheIdentityOnce) {
    sim.publish_software(config_id, sim.url("/files/core", "dl.varnelo.test"));
    expect_url(sim.url("/files/core", "dl.varnelo.test"));
    const auto sent = requests();
    // Exactly one request is sent, with the identity in the query fields and in the User-Agent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("method").as_string(), "GET");
    EXPECT_EQ(sent[0].at("path").as_string(), "/software/abcdefgh12345678");
    const auto& query = sent[0].at("query").as_object();
    EXPECT_EQ(query.at("host").as_string(), "edge 01");
    EXPECT_EQ(query.at("uid").as_string(), "machine-1");
    EXPECT_EQ(query.at("type").as_string(), "safe");
    EXPECT_EQ(header(sent[0], "user-agent"), "varnelo-launcher-4.0.4-cef2db86");
}

TEST_F(ResolveSoftwareUrl, RedirectToABarePathStaysOnTheServiceHost) {
    sim.publish_software(config_id, "/files/core");
    // A path without a host resolves against the service URL it came from.
    expect_url(sim.url("/files/core"));
}

TEST_F(ResolveSoftwareUrl, RedirectTargetsThatAreRefused) {
    struct Case {
        std::string location;
        std::string message;
    };
    // The refused targets are a plain http scheme, hosts outside the download domain (including
    // one that ends in its name without a dot before it and one that only starts with it), an IP
    // literal, an empty host and a port that is not a number.
    const std::string port = ":" + std::to_string(sim.https_port());
    for (const Case& c : {
             Case{"http://dl.varnelo.test" + port + "/core", "download url must be https"},
             Case{"https://example.com/core", "download url host not allowed"},
             Case{"https://evilvarnelo.test/core", "download url host not allowed"},
             Case{"https://varnelo.test.example.com/core", "download url host not allowed"},
             Case{"https://127.0.0.1" + port + "/core", "download url host not allowed"},
             Case{"https:///core", "download url missing host"},
             Case{"https://dl.varnelo.test:x/core", "invalid redirect location"},
         }) {
        sim.publish_software(config_id, c.location);
        expect_error(c.message);
    }
}

TEST_F(ResolveSoftwareUrl, RedirectWithoutUsableLocation) {
    answer(302, {});
    expect_error("software url redirect missing Location header");
    // A 304 gets the same missing-Location error as the 302.
    answer(304, {});
    expect_error("software url redirect missing Location header");
    answer(302, {{"location", "/files/caf\u00e9"}});
    expect_error("invalid redirect Location");
}

TEST_F(ResolveSoftwareUrl, TextAnswers) {
    const std::string url = sim.url("/files/core", "dl.varnelo.test");
    sim.publish_software(config_id, " " + url + "\n", "body");
    expect_url(url);

    // Exactly the limit, made up by white space that trimming removes.
    sim.publish_software(config_id, url + std::string(8192 - url.size(), ' '), "body");
    expect_url(url);

    sim.publish_software(config_id, url + std::string(8193 - url.size(), ' '), "body");
    expect_error("software url response too large");

    // An empty body, and a URL with bytes in front of it, are not a download URL.
    sim.publish_software(config_id, "", "body");
    expect_error("invalid download url");

    sim.publish_software(config_id, "\xef\xbb\xbf" + url, "body");
    expect_error("invalid download url");
}

TEST_F(ResolveSoftwareUrl, TextThatIsNotUtf8) {
    sim.add_rule({{"path_prefix", "/software/"}, {"status", 200}, {"body_base64", "aHR0cHM6Ly/+"}});
    expect_error("software url is not utf-8");
}

TEST_F(ResolveSoftwareUrl, ErrorStatuses) {
    // Nothing is published for the config-id yet, so the service answers 404, which gets its own
    // message; other error statuses share a generic one.
    expect_error("software not found (404)");
    for (const int status : {403, 503}) {
        answer(status, {});
        expect_error("software url request failed");
    }
}

TEST_F(ResolveSoftwareUrl, NoAnswerInTime) {
    settings.service_request_timeout = std::chrono::seconds(2);
    sim.publish_software(config_id, "https://dl.varnelo.test/core", "body");
    // The stall rule is added after the published answer and must take effect, so the 2-second
    // timeout expires long before the 30-second stall ends.
    sim.add_rule({{"path_prefix", "/software/"}, {"stall_seconds", 30}});
    expect_error("software url request failed");
}

}  // namespace
}  // namespace varnelo
