/*
 * Exercises verify_remote_config end to end. Each case publishes TXT records on the simulator's
 * name servers, signs an envelope with a TestSigner and runs verification on the shared test
 * runtime. It then checks the result, and the simulator's DNS log shows which servers were asked.
 * Cases cover envelope forms and trimming, key record rules, kid checks made before any lookup,
 * and when the fallback name server is used.
 */
#include <gtest/gtest.h>

#include "remote_config/verify.hpp"
#include "support/vendor_sim.hpp"
#include "test_runtime.hpp"
#include "test_signer.hpp"

namespace varnelo {
namespace {

using testing::encode_base64;
using testing::run_task;
using testing::TestSigner;

constexpr std::string_view key_name = "txt.varnelo.test";

// data_json is spliced in as raw JSON. sig and kid are inserted unescaped, so callers must pass
// JSON-safe text or escape it themselves, as "  t1\\t" does.
std::string object_envelope(std::string_view data_json, std::string_view sig,
                            std::string_view kid) {
    return R"({"data":)" + std::string(data_json) + R"(,"sig":")" + std::string(sig) +
           R"(","kid":")" + std::string(kid) + R"("})";
}

// The key records come from the simulator's name servers, set per case; the
// envelopes are signed here.
class VerifyTest : public ::testing::Test {
  protected:
    // The verifier is aimed at the simulator: a resolv.conf written into the temporary directory
    // names the primary server, and the fallback server is set alongside it.
    VerifyTest() {
        settings_.key_txt_name = std::string(key_name);
        settings_.resolv_conf = sim_.write_resolv_conf(dir_.path());
        settings_.fallback_name_server = sim_.fallback_dns_server();
    }

    // Replaces all DNS data and clears the logs, so txt_questions counts only the next
    // verification's queries. fallback_txt is set only when given.
    void publish(boost::json::array primary, std::optional<boost::json::array> fallback = {}) {
        boost::json::object dns{{"txt", std::move(primary)}};
        if (fallback) {
            dns["fallback_txt"] = std::move(*fallback);
        }
        sim_.set_dns(dns);
        sim_.clear_logs();
    }

    // Blocks until the coroutine finishes on the test io_context, or ends the process once
    // run_task's limit passes.
    std::optional<VerifiedConfig> verify(const std::string& text) {
        return run_task(verify_remote_config(text, settings_));
    }

    // How many TXT questions each name server was asked.
    std::pair<int, int> txt_questions() const {
        // Counts are (primary, fallback); any server not named "primary" counts as fallback.
        std::pair<int, int> counts;
        for (const auto& entry : sim_.dns_log()) {
            const auto& question = entry.as_object();
            if (question.at("type") == "TXT") {
                (question.at("server") == "primary" ? counts.first : counts.second) += 1;
            }
        }
        return counts;
    }

    // The signature covers the raw data, while the envelope carries it JSON-escaped by
    // boost::json.
    std::string signed_envelope(std::string_view data, std::string_view kid = "t1") const {
        return object_envelope(boost::json::serialize(boost::json::string(data)),
                               signer_.sign_base64(data), kid);
    }

    std::string record(std::string_view kid = "t1") const {
        return std::string(kid) + "=" + signer_.public_key_base64();
    }

    testing::TempDir dir_;
    testing::VendorSim sim_;
    KeyLookupSettings settings_;
    TestSigner signer_;
    // A second key pair, used for wrong-signer and wrong-key cases.
    TestSigner other_;
};

TEST_F(VerifyTest, ObjectAndArrayFormsVerifyAlike) {
    publish({record()});
    const std::string data = "{\"tunnels\":[1,2]}";
    const std::string sig = signer_.sign_base64(data);
    const std::string data_json = boost::json::serialize(boost::json::string(data));
    // All four forms must give the same data, and envelope must echo the text given. The last
    // form's kid unescapes to "  t1" followed by a tab and still verifies, so verification trims
    // kid even though the parser does not.
    const std::vector<std::string> envelopes{
        object_envelope(data_json, sig, "t1"),
        "[" + data_json + ",\"" + sig + "\",\"t1\"]",
        R"({"kid":"t1","extra":{"data":1},"sig":")" + sig + R"(","data":)" + data_json + "}",
        object_envelope(data_json, sig, "  t1\\t"),
    };
    for (const auto& envelope : envelopes) {
        auto verified = verify(envelope);
        ASSERT_TRUE(verified) << envelope;
        EXPECT_EQ(verified->data, data);
        EXPECT_EQ(verified->envelope, envelope);
    }
}

TEST_F(VerifyTest, SignatureCoversTheUnescapedDataAndEnvelopeIsTrimmed) {
    publish({record()});
    const std::string data = "line \"one\"\nline two \xE2\x9C\x93";
    const std::string envelope =
        object_envelope(R"("line \"one\"\nline two \u2713")", signer_.sign_base64(data), "t1");
    // Leading and trailing white space, including U+3000, is stripped. verified->envelope is the
    // trimmed text, and data is the unescaped string that was signed.
    auto verified = verify("\n\n \u3000" + envelope + "\r\n\n");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->data, data);
    EXPECT_EQ(verified->envelope, envelope);
}

TEST_F(VerifyTest, RefusesBadEnvelopesAndSignatures) {
    // Both t1 and t2 are published, so the t2 case fails only because the signature does not match
    // that kid's key.
    publish({record() + "; " + std::string("t2=") + other_.public_key_base64()});
    const std::string data = "config";
    const std::string sig = signer_.sign_base64(data);
    // A sig cut to 86 characters loses its padding. Base64 of 63 bytes decodes to the wrong
    // length. A duplicate kid and trailing text are refused by the parser.
    const std::vector<std::string> refused{
        object_envelope("\"config2\"", sig, "t1"),                      // other data
        object_envelope("\"config\"", other_.sign_base64(data), "t1"),  // other signer
        object_envelope("\"config\"", sig, "t2"),                       // other key
        object_envelope("\"config\"", sig, "t3"),                       // unpublished key
        object_envelope("\"config\"", sig + " ", "t1"),                 // sig not trimmed
        object_envelope("\"config\"", sig.substr(0, 86), "t1"),         // no padding
        object_envelope("\"config\"", encode_base64(std::string(63, 'a')), "t1"),
        R"({"data":"config","sig":")" + sig + R"("})",  // no kid
        R"({"data":"config","sig":")" + sig + R"(","kid":"t1","kid":"t1"})",
        object_envelope("\"config\"", sig, "t1") + "x",
        "",
        "  \n",
    };
    for (const auto& envelope : refused) {
        EXPECT_FALSE(verify(envelope)) << envelope;
    }
}

TEST_F(VerifyTest, MalformedKidNeverReachesDns) {
    // Records exist for the kids with a dot and a slash, but those kids, empty or blank kids, kids
    // with spaces and non-ASCII kids are all refused before any TXT question is sent.
    publish({"t.1=" + signer_.public_key_base64(), "t/1=" + signer_.public_key_base64()});
    for (std::string_view kid : {"t.1", "t/1", "", "  ", "t 1", "t\xC3\xA9"}) {
        EXPECT_FALSE(verify(signed_envelope("config", kid))) << kid;
    }
    EXPECT_EQ(txt_questions(), std::make_pair(0, 0));
}

TEST_F(VerifyTest, KeyRecordTextRules) {
    const std::string key = signer_.public_key_base64();
    const std::string wrong = other_.public_key_base64();
    struct Case {
        boost::json::array records;
        bool verifies;
    };
    // Every case checks kid t1. Several character-strings in one record are joined before parsing.
    // "t1 = key" falls apart at the spaces into entries that give t1 no value.
    const std::vector<Case> cases{
        {{"t1=" + key}, true},
        {{"t0=" + wrong + ", t1=" + key}, true},
        {{"t0=" + wrong + "\nt1=" + key}, true},
        {{"t1=; t1=" + key}, true},
        {{"t1=\"" + key + "\""}, true},
        {{"t1='" + key + "'"}, true},
        {{"t1=\"'" + key + "'\""}, true},
        {{"t0=" + wrong, "t1=" + key}, true},
        // One record split into several character-strings.
        {{boost::json::array{"t1=" + key.substr(0, 20), key.substr(20)}}, true},
        // Only the first entry with a value counts.
        {{"t1=" + wrong + "; t1=" + key}, false},
        {{"t1=" + wrong, "t1=" + key}, false},
        {{"t1=" + key.substr(0, 40)}, false},
        {{"T1=" + key}, false},
        {{"t1 = " + key}, false},
        {{"t0=" + key}, false},
    };
    for (const auto& c : cases) {
        // Each case replaces all records and clears the log before verifying.
        publish(c.records);
        EXPECT_EQ(verify(signed_envelope("config")).has_value(), c.verifies)
            << boost::json::serialize(c.records);
    }
}

TEST_F(VerifyTest, FallbackOnlyWhenTheHostResolversGiveNoRecord) {
    struct Case {
        std::string name;
        boost::json::object dns;
        bool verifies;
        int fallback_questions;
    };
    // The fallback is asked only when the primary gives no usable answer: an empty answer,
    // NXDOMAIN or SERVFAIL. A primary answer that lacks the kid is final. fallback_questions is a
    // flag for whether the fallback was asked at all.
    const std::vector<Case> cases{
        {"records without the kid",
         {{"txt", {"t0=" + other_.public_key_base64()}}, {"fallback_txt", {record()}}},
         false,
         0},
        {"records with the kid", {{"txt", {record()}}, {"fallback_txt", {}}}, true, 0},
        {"no record", {{"txt", boost::json::array{}}, {"fallback_txt", {record()}}}, true, 1},
        {"no such name",
         {{"txt", {record()}}, {"txt_rcode", "NXDOMAIN"}, {"fallback_txt_rcode", "NOERROR"}},
         true,
         1},
        {"server failure",
         {{"txt", {record()}}, {"txt_rcode", "SERVFAIL"}, {"fallback_txt_rcode", "NOERROR"}},
         true,
         1},
        {"neither has it",
         {{"txt", boost::json::array{}}, {"fallback_txt", boost::json::array{}}},
         false,
         1},
    };
    for (const auto& c : cases) {
        sim_.set_dns(c.dns);
        sim_.clear_logs();
        EXPECT_EQ(verify(signed_envelope("config")).has_value(), c.verifies) << c.name;
        const auto [primary, fallback] = txt_questions();
        // The primary is asked at least once in every case; repeats are allowed, hence GE.
        EXPECT_GE(primary, 1) << c.name;
        EXPECT_EQ(fallback > 0 ? 1 : 0, c.fallback_questions) << c.name;
    }
}

TEST_F(VerifyTest, MissingResolverFileGoesStraightToTheFallback) {
    sim_.set_dns({{"txt", boost::json::array{}}, {"fallback_txt", {record()}}});
    // With no resolver file there is no primary to ask, so the only TXT questions go to the
    // fallback.
    settings_.resolv_conf = dir_.path() / "no-such-resolv.conf";
    EXPECT_TRUE(verify(signed_envelope("config")));
    const auto [primary, fallback] = txt_questions();
    EXPECT_EQ(primary, 0);
    EXPECT_GE(fallback, 1);
}

// The second call sees the changed record, so no key is kept from the first call.
TEST_F(VerifyTest, EveryCallAsksAfresh) {
    publish({record()});
    ASSERT_TRUE(verify(signed_envelope("one")));
    publish({"t1=" + other_.public_key_base64()});
    EXPECT_FALSE(verify(signed_envelope("two")));
}

}  // namespace
}  // namespace varnelo
