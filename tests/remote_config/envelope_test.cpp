/*
 * Pins down parse_signed_config_envelope. It accepts either an object holding string members data,
 * sig and kid, or an array of exactly three strings in that order, and it refuses everything else.
 * Accepted members come back JSON-unescaped but otherwise exactly as sent.
 */
#include <gtest/gtest.h>

#include "remote_config/envelope.hpp"

namespace varnelo {
namespace {

TEST(Envelope, AcceptsBothFormsWithTheSameMembers) {
    struct Case {
        std::string text;
        SignedConfigEnvelope expected;
    };
    // Expected values are given in data, sig, kid order, the same order the array form uses.
    const std::vector<Case> cases{
        {R"({"data":"d","sig":"s","kid":"k"})", {"d", "s", "k"}},
        {R"({"kid":"k","data":"d","sig":"s"})", {"d", "s", "k"}},
        {R"(["d","s","k"])", {"d", "s", "k"}},
        {" \r\n\t[\"d\" , \"s\", \"k\"]\n ", {"d", "s", "k"}},
        // Other members, of any type, are ignored, as are their own duplicates.
        {R"({"v":1,"data":"d","x":{"data":5,"kid":[1]},"sig":"s","kid":"k","v":null})",
         {"d", "s", "k"}},
        // Members are taken as sent: no trimming of sig or kid here.
        {R"({"data":"","sig":" s ","kid":" k "})", {"", " s ", " k "}},
        // The signed text is the unescaped string.
        {R"({"data":"a\"b\nc\\d\u00e9\ud83d\ude00\/","sig":"s","kid":"k"})",
         {"a\"b\nc\\d\xC3\xA9\xF0\x9F\x98\x80/", "s", "k"}},
        {R"({"data":"启动","sig":"s","kid":"k"})", {"启动", "s", "k"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_signed_config_envelope(c.text);
        // ASSERT stops at the first rejected case, so parsed is never dereferenced after a
        // failure; error().chain() reports why it was refused.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().chain();
        EXPECT_EQ(parsed->data, c.expected.data) << c.text;
        EXPECT_EQ(parsed->sig, c.expected.sig) << c.text;
        EXPECT_EQ(parsed->kid, c.expected.kid) << c.text;
    }
}

TEST(Envelope, RefusesEverythingElse) {
    // Duplicates of data, sig or kid are refused, while duplicates of other members are accepted
    // above. Also refused: missing members, non-string members, arrays of the wrong length or
    // type, bare scalars, trailing text and relaxed JSON. The last two cases are a raw byte that
    // is not valid UTF-8 and an unpaired surrogate escape.
    const std::vector<std::string> cases{
        "",
        "   ",
        R"({"data":"d","sig":"s","kid":"k","kid":"k"})",
        R"({"data":"d","sig":"s","kid":"k","data":"d"})",
        R"({"data":"d","kid":"k"})",
        R"({"data":"d","sig":"s"})",
        R"({})",
        R"({"data":1,"sig":"s","kid":"k"})",
        R"({"data":"d","sig":null,"kid":"k"})",
        R"({"data":"d","sig":"s","kid":["k"]})",
        R"({"data":{"x":"y"},"sig":"s","kid":"k"})",
        R"({"data":"d","sig":"s","kid":true})",
        R"(["d","s"])",
        R"(["d","s","k","x"])",
        R"(["d","s",1])",
        R"([["d"],"s","k"])",
        R"([])",
        R"("d")",
        R"(42)",
        R"(null)",
        // Exactly one value, nothing after it.
        R"({"data":"d","sig":"s","kid":"k"}{})",
        R"({"data":"d","sig":"s","kid":"k"} x)",
        R"(["d","s","k"],)",
        R"(["d","s","k"] ["d","s","k"])",
        // Only strict JSON.
        R"({"data":"d","sig":"s","kid":"k",})",
        R"({"data":"d",/*c*/"sig":"s","kid":"k"})",
        R"({'data':'d','sig':'s','kid':'k'})",
        R"({"data":"d","sig":"s","kid":"k")",
        "{\"data\":\"\xFF\",\"sig\":\"s\",\"kid\":\"k\"}",
        R"({"data":"\ud800","sig":"s","kid":"k"})",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_signed_config_envelope(text)) << text;
    }
}

TEST(Envelope, ReadsLongStringsWhole) {
    // A 300000-character data member must come back at its full length and content.
    const std::string data(300000, 'x');
    auto parsed = parse_signed_config_envelope(R"({"data":")" + data + R"(","sig":"s","kid":"k"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->data, data);
}

}  // namespace
}  // namespace varnelo
