/*
 * Runs fetch_remote_config against the simulator and checks how each answer maps to an outcome.
 * The outcome is Modified (data, raw envelope and validators), NotModified, NotFound, or an error
 * whose message is one of the REMOTE_CONFIG_* constants. Each test publishes a signed
 * configuration, optionally scripts the next answer with a rule, fetches, and inspects both the
 * result and the requests the simulator logged.
 */
#include <gtest/gtest.h>

#include "config_service_fixture.hpp"
#include "config_updater/service_url.hpp"
#include "test_runtime.hpp"
#include "test_signer.hpp"

namespace varnelo {
namespace {

using boost::json::object;
using testing::run_task;

class FetchTest : public testing::ConfigServiceTest {
  protected:
    // Runs the fetch coroutine to completion on the test runtime. previous supplies the validators
    // for a conditional request.
    Result<FetchOutcome> fetch(std::optional<CacheValidators> previous = {}) {
        return run_task(fetch_remote_config(settings_, config_id, identity_, previous));
    }

    // A rule for the next configuration request only.
    void script_next(object rule) {
        // The path prefix makes the rule match requests for this configuration only.
        rule["path_prefix"] = config_path();
        sim_.add_rule(rule);
    }

    // Reads from the newest configuration request, so at least one request must have been logged.
    // "<absent>" marks a header that was not sent.
    std::string last_header(std::string_view name) const {
        auto requests = config_requests();
        const auto& headers = requests.back().as_object().at("headers").as_object();
        const auto* value = headers.if_contains(name);
        return value ? std::string(value->as_string()) : std::string("<absent>");
    }
};

// Null for an error and for any outcome other than Modified.
const FetchOutcome::Modified* modified(const Result<FetchOutcome>& result) {
    return result ? std::get_if<FetchOutcome::Modified>(&result->value) : nullptr;
}

// "<no error>" for success, so a comparison against an error constant fails with a readable value.
std::string message_of(const Result<FetchOutcome>& result) {
    return result ? std::string("<no error>") : result.error().message();
}

TEST_F(FetchTest, ObjectAndArrayFormsVerify) {
    for (std::string_view form : {"object", "array"}) {
        const std::string data = "{\"form\":\"" + std::string(form) + "\",\"n\":\"\\u00e9\"}";
        sim_.publish_config(config_id, data, "k1", {{"form", form}});
        auto result = fetch();
        ASSERT_TRUE(modified(result)) << form << ": " << result.error().chain();
        EXPECT_EQ(modified(result)->data, data);
        // The envelope is kept as received: its first character tells the object form from the
        // array form.
        EXPECT_EQ(modified(result)->envelope.front(), form == "array" ? '[' : '{');
        EXPECT_TRUE(modified(result)->validators.etag);
    }
}

TEST_F(FetchTest, RequestCarriesIdentityAndUserAgentOnly) {
    sim_.publish_config(config_id, "data");
    ASSERT_TRUE(modified(fetch()));
    auto requests = config_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0].as_object();
    EXPECT_EQ(request.at("method"), "GET");
    EXPECT_EQ(request.at("path").as_string(), config_path());
    const std::string query(request.at("raw_query").as_string());
    // ts changes with the clock, so only its key is checked. Everything after it is fixed and in
    // order.
    EXPECT_TRUE(query.starts_with("ts=")) << query;
    EXPECT_TRUE(
        query.ends_with("&host=edge+01&uid=0123456789abcdef&os=linux&arch=x86_64"
                        "&ver=4.0.4-cef2db86&type=safe"))
        << query;
    const auto& headers = request.at("headers").as_object();
    EXPECT_EQ(headers.at("user-agent").as_string(), user_agent());
    // Without previous validators the request carries no conditional headers.
    EXPECT_FALSE(headers.contains("if-none-match"));
    EXPECT_FALSE(headers.contains("if-modified-since"));
}

TEST_F(FetchTest, UnverifiedEnvelopesAreInvalid) {
    struct Case {
        std::string kid;
        object options;
    };
    // In order: a broken signature, signing by k2 under the label k1, an unknown kid, a kid
    // containing a dot, a replaced signature, and extra JSON after the envelope. Each later
    // publish replaces the one before.
    const std::vector<Case> cases{
        {"k1", {{"bad_signature", true}}},
        {"k1", {{"sign_kid", "k2"}}},
        {"k9", {}},
        {"k.1", {{"sign_kid", "k1"}}},
        {"k1", {{"sig_override", "AAAA"}}},
        {"k1", {{"body_suffix", "{}"}}},
    };
    for (const auto& c : cases) {
        sim_.publish_config(config_id, "data", c.kid, c.options);
        EXPECT_EQ(message_of(fetch()), REMOTE_CONFIG_INVALID)
            << c.kid << " " << boost::json::serialize(c.options);
    }
}

TEST_F(FetchTest, StatusRules) {
    struct Case {
        object rule;
        std::string outcome;
    };
    // A 404 is NotFound even when its body is large. Other 4xx and 5xx codes are request failures.
    // A 204, or a 200 with an empty body, is an invalid configuration.
    const std::vector<Case> cases{
        {{{"status", 404}, {"body", "gone"}}, "not found"},
        {{{"status", 404}, {"body_size", 5000000}}, "not found"},
        {{{"status", 400}}, std::string(REMOTE_CONFIG_REQUEST_FAILED)},
        {{{"status", 403}}, std::string(REMOTE_CONFIG_REQUEST_FAILED)},
        {{{"status", 410}}, std::string(REMOTE_CONFIG_REQUEST_FAILED)},
        {{{"status", 503}}, std::string(REMOTE_CONFIG_REQUEST_FAILED)},
        {{{"status", 599}}, std::string(REMOTE_CONFIG_REQUEST_FAILED)},
        {{{"status", 204}}, std::string(REMOTE_CONFIG_INVALID)},
        {{{"status", 200}, {"body", ""}}, std::string(REMOTE_CONFIG_INVALID)},
    };
    sim_.publish_config(config_id, "data");
    for (const auto& c : cases) {
        script_next(c.rule);
        auto result = fetch();
        const std::string outcome =
            result && std::holds_alternative<FetchOutcome::NotFound>(result->value)
                ? "not found"
                : message_of(result);
        EXPECT_EQ(outcome, c.outcome) << boost::json::serialize(c.rule);
    }
    // Withdrawing the configuration makes the simulator itself answer 404, with no scripted rule.
    sim_.withdraw_config(config_id);
    auto result = fetch();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<FetchOutcome::NotFound>(result->value));
}

TEST_F(FetchTest, BodyRules) {
    struct Case {
        object rule;
        std::string message;
    };
    // The cases are a bare byte order mark, text that is blank even under Unicode white space, a
    // mark followed by blanks, a doubled mark, bytes that are not UTF-8, and text that is not
    // JSON.
    const std::vector<Case> cases{
        {{{"body_base64", "77u/"}}, std::string(REMOTE_CONFIG_INVALID)},      // BOM only
        {{{"body", " \r\n\t \u3000"}}, std::string(REMOTE_CONFIG_INVALID)},   // blank
        {{{"body_base64", "77u/IAo="}}, std::string(REMOTE_CONFIG_INVALID)},  // BOM, blank
        {{{"body_base64", "77u/77u/"}}, std::string(REMOTE_CONFIG_INVALID)},  // two BOMs
        {{{"body_base64", "/w=="}}, std::string(REMOTE_CONFIG_INVALID)},      // not UTF-8
        {{{"body", "not json"}}, std::string(REMOTE_CONFIG_INVALID)},
    };
    sim_.publish_config(config_id, "data");
    for (const auto& c : cases) {
        script_next(c.rule);
        EXPECT_EQ(message_of(fetch()), c.message) << boost::json::serialize(c.rule);
    }
}

TEST_F(FetchTest, ByteOrderMarkAndSurroundingWhiteSpaceAreDropped) {
    sim_.publish_config(config_id, "data", "k1",
                        {{"body_prefix", "\xEF\xBB\xBF\n \t"}, {"body_suffix", "\r\n\n"}});
    auto result = fetch();
    ASSERT_TRUE(modified(result)) << result.error().chain();
    EXPECT_EQ(modified(result)->data, "data");
    EXPECT_EQ(modified(result)->envelope.front(), '{');
    EXPECT_EQ(modified(result)->envelope.back(), '}');
}

TEST_F(FetchTest, SizeLimits) {
    testing::TestSigner signer;
    // A test key under the kid t1 is published next to k1, so this test can sign an envelope of
    // its own and control its exact length.
    sim_.set_dns({{"txt", {"k1={pub:k1}", "t1=" + signer.public_key_base64()}}});
    const std::string data = "sized";
    const std::string envelope =
        R"({"data":"sized","sig":")" + signer.sign_base64(data) + R"(","kid":"t1"})";
    // exact pads the envelope with spaces to MAX_CONFIG_BODY bytes, and over is one byte longer.
    // The padding is trailing white space, so a body that is accepted yields the unpadded
    // envelope.
    const std::string exact = envelope + std::string(MAX_CONFIG_BODY - envelope.size(), ' ');
    const std::string over = exact + " ";
    struct Case {
        std::string name;
        // A reference into exact or over, both of which outlive cases.
        const std::string& body;
        object delivery;
        std::string message;
    };
    // Only an over-long Content-Length that is announced up front gives TOO_LARGE. When the excess
    // shows up while the body is being read (chunked, gzip or read until close), the result is
    // INVALID. The gzip cases show that the limit applies to the decoded size, since exact passes
    // and over fails.
    const std::vector<Case> cases{
        {"exact, announced", exact, {}, ""},
        {"exact, chunked", exact, {{"chunked", true}}, ""},
        {"exact, gzip", exact, {{"gzip", true}}, ""},
        {"over, announced", over, {}, std::string(REMOTE_CONFIG_TOO_LARGE)},
        {"over, chunked", over, {{"chunked", true}}, std::string(REMOTE_CONFIG_INVALID)},
        {"over, gzip", over, {{"gzip", true}}, std::string(REMOTE_CONFIG_INVALID)},
        {"over, until close",
         over,
         {{"announce_length", false}},
         std::string(REMOTE_CONFIG_INVALID)},
    };
    for (const auto& c : cases) {
        object rule = c.delivery;
        rule["status"] = 200;
        rule["body"] = c.body;
        script_next(rule);
        auto result = fetch();
        if (c.message.empty()) {
            ASSERT_TRUE(modified(result)) << c.name << ": " << result.error().chain();
            EXPECT_EQ(modified(result)->data, data) << c.name;
            EXPECT_EQ(modified(result)->envelope, envelope) << c.name;
        } else {
            EXPECT_EQ(message_of(result), c.message) << c.name;
        }
    }
}

TEST_F(FetchTest, ValidatorsComeBackAndSurviveAnswersWithoutThem) {
    const std::string last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
    sim_.publish_config(config_id, "data", "k1",
                        {{"etag", "\"v1\""}, {"last_modified", last_modified}});
    auto first = fetch();
    ASSERT_TRUE(modified(first)) << first.error().chain();
    const CacheValidators v1{"\"v1\"", last_modified};
    EXPECT_EQ(modified(first)->validators, v1);

    // The service recognises them and answers 304.
    auto second = fetch(v1);
    ASSERT_TRUE(second);
    auto* not_modified = std::get_if<FetchOutcome::NotModified>(&second->value);
    ASSERT_TRUE(not_modified);
    EXPECT_EQ(not_modified->validators, v1);
    EXPECT_EQ(last_header("if-none-match"), "\"v1\"");
    EXPECT_EQ(last_header("if-modified-since"), last_modified);

    // A 304 without validators keeps the previous ones.
    script_next({{"status", 304}});
    auto bare = fetch(v1);
    ASSERT_TRUE(bare);
    ASSERT_TRUE(std::holds_alternative<FetchOutcome::NotModified>(bare->value));
    EXPECT_EQ(std::get<FetchOutcome::NotModified>(bare->value).validators, v1);

    // A new configuration answered without validators keeps them too.
    sim_.publish_config(config_id, "data2", "k1", {{"etag", nullptr}});
    auto third = fetch(v1);
    ASSERT_TRUE(modified(third)) << third.error().chain();
    EXPECT_EQ(modified(third)->data, "data2");
    EXPECT_EQ(modified(third)->validators, v1);
    // Fetching with the carried-over validators sends v1's values again.
    ASSERT_TRUE(modified(fetch(modified(third)->validators)));
    EXPECT_EQ(last_header("if-none-match"), "\"v1\"");
    EXPECT_EQ(last_header("if-modified-since"), last_modified);

    // Only the etag when no last-modified is known.
    ASSERT_TRUE(modified(fetch(CacheValidators{"\"v1\"", std::nullopt})));
    EXPECT_EQ(last_header("if-modified-since"), "<absent>");

    // A value with a byte outside printable ASCII is as good as absent.
    script_next({{"headers", {{"etag", "\"caf\u00e9\""}}}});
    auto odd = fetch(CacheValidators{"\"old\"", std::nullopt});
    ASSERT_TRUE(modified(odd)) << odd.error().chain();
    EXPECT_EQ(modified(odd)->validators.etag, "\"old\"");
}

TEST_F(FetchTest, RedirectsAreFollowed) {
    sim_.publish_config(config_id, "data");
    // The redirect points back at the same configuration with an extra query, so both hops are
    // configuration requests.
    script_next({{"status", 302}, {"headers", {{"location", config_path() + "?moved=1"}}}});
    auto result = fetch();
    ASSERT_TRUE(modified(result)) << result.error().chain();
    EXPECT_EQ(config_requests().size(), 2u);
}

TEST_F(FetchTest, TransportFailuresAreRequestFailures) {
    sim_.publish_config(config_id, "data");
    // Cut off in the middle of the body.
    script_next({{"drop_after_bytes", 10}});
    EXPECT_EQ(message_of(fetch()), REMOTE_CONFIG_REQUEST_FAILED);
    // Nothing listens there.
    settings_.base_url = "https://127.0.0.1:1/config";
    EXPECT_EQ(message_of(fetch()), REMOTE_CONFIG_REQUEST_FAILED);
    // Not a URL at all.
    settings_.base_url = "not a url";
    EXPECT_EQ(message_of(fetch()), REMOTE_CONFIG_INVALID);
}

TEST_F(FetchTest, StalledBodyRunsIntoTheTimeLimit) {
    sim_.publish_config(config_id, "data");
    // The stall lasts longer than the fetch's time limit. The bounds say the limit lies between 9
    // and 25 seconds.
    script_next({{"stall_seconds", 30}});
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(message_of(result), REMOTE_CONFIG_REQUEST_FAILED);
    EXPECT_GE(elapsed, std::chrono::seconds(9));
    EXPECT_LT(elapsed, std::chrono::seconds(25));
}

}  // namespace
}  // namespace varnelo
