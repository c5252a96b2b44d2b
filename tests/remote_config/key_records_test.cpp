/*
 * Tests the key record helpers. parse_key_entries splits record text into kid=value entries.
 * key_record_text makes raw record bytes valid UTF-8. find_signing_key picks the value for one kid
 * across several records. entries_of reduces entries to plain pairs so whole lists can be compared
 * with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include "remote_config/key_records.hpp"

namespace varnelo {
namespace {

std::vector<std::pair<std::string, std::string>> entries_of(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> result;
    for (auto& entry : parse_key_entries(text)) {
        result.emplace_back(entry.kid, entry.value);
    }
    return result;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(KeyRecords, SplitsEntriesAtWhiteSpaceSemicolonsAndCommas) {
    struct Case {
        std::string text;
        Entries entries;
    };
    // Entry order is kept, and an empty kid or an empty value is still an entry. In the quote
    // cases, double quotes are stripped repeatedly and then single quotes are stripped; once
    // single quotes are removed, double quotes left inside them stay.
    const std::vector<Case> cases{
        {"k1=AAA; k2=BBB", {{"k1", "AAA"}, {"k2", "BBB"}}},
        {"k1=AAA, k2=BBB", {{"k1", "AAA"}, {"k2", "BBB"}}},
        {"k1=AAA\nk2=BBB\r\n", {{"k1", "AAA"}, {"k2", "BBB"}}},
        {";;, k1=AAA ,;\t k2=BBB;", {{"k1", "AAA"}, {"k2", "BBB"}}},
        // Unicode white space separates too.
        {"k1=AAA\u3000k2=BBB\u00A0k3=CCC", {{"k1", "AAA"}, {"k2", "BBB"}, {"k3", "CCC"}}},
        // Split at the first "=" only: base64 padding stays in the value.
        {"k1=AAA==", {{"k1", "AAA=="}}},
        {"=AAA", {{"", "AAA"}}},
        {"k1=", {{"k1", ""}}},
        // Entries without "=" are dropped.
        {"v=1 junk k1=AAA", {{"v", "1"}, {"k1", "AAA"}}},
        {"", {}},
        {" ;, ", {}},
        // Quotes: double quotes first, then single quotes, then white space.
        {R"(k1="AAA")", {{"k1", "AAA"}}},
        {R"(k1='AAA')", {{"k1", "AAA"}}},
        {R"(k1="'AAA'")", {{"k1", "AAA"}}},
        {R"(k1=""AAA"")", {{"k1", "AAA"}}},
        {R"(k1='"AAA"')", {{"k1", "\"AAA\""}}},
        {R"(k1="")", {{"k1", ""}}},
        {R"(k1=''"")", {{"k1", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entries_of(c.text), c.entries) << testing::PrintToString(c.text);
    }
}

TEST(KeyRecords, RecordTextReplacesInvalidUtf8) {
    // The invalid byte 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD; valid text passes
    // through unchanged.
    EXPECT_EQ(key_record_text("k1=A\xFF"), "k1=A\xEF\xBF\xBD");
    EXPECT_EQ(key_record_text("k1=AAA"), "k1=AAA");
}

TEST(KeyRecords, FirstEntryWithAValueWins) {
    struct Case {
        std::vector<std::string> records;
        std::string kid;
        std::optional<std::string> key;
    };
    // kid matching is exact and case-sensitive, with no prefix matching. Entries whose value is
    // empty, including a quoted empty value, are skipped. Records are searched in the order given
    // and the first value found wins. No records, or only empty values, give nullopt.
    const std::vector<Case> cases{
        {{"k1=AAA; k2=BBB"}, "k2", "BBB"},
        {{"k1=; k1=AAA"}, "k1", "AAA"},
        {{"k1=\"\" k1=AAA"}, "k1", "AAA"},
        {{"k1=AAA; k1=BBB"}, "k1", "AAA"},
        {{"k2=BBB", "k1=AAA", "k1=CCC"}, "k1", "AAA"},
        {{"K1=AAA"}, "k1", std::nullopt},
        {{"k10=AAA"}, "k1", std::nullopt},
        {{"k1=AAA"}, "k", std::nullopt},
        {{"  k1=AAA  "}, "k1", "AAA"},
        {{}, "k1", std::nullopt},
        {{"k1="}, "k1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_signing_key(c.records, c.kid), c.key)
            << testing::PrintToString(c.records) << " " << c.kid;
    }
}

}  // namespace
}  // namespace varnelo
