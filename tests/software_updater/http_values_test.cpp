/*
 * Pins the parsing rules of four small HTTP helpers through tables of inputs: decimal numbers, the
 * complete length in a Content-Range value, which bytes count as header text, and the status line
 * with its reason phrase.
 */
#include "software_updater/http_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace varnelo {
namespace {

// A text and the value it must parse to; nullopt means the text must be rejected.
struct NumberCase {
    std::string text;
    std::optional<std::uint64_t> value;
};

class ParseDecimal : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseDecimal, ReadsPlainDigitsOnly) {
    EXPECT_EQ(parse_decimal_u64(GetParam().text), GetParam().value) << GetParam().text;
}

// One leading plus and leading zeros are allowed, and the largest 64-bit value parses, but one
// more overflows; signs other than a single plus, spaces on either side and trailing letters are
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecimal,
    ::testing::Values(NumberCase{"0", 0}, NumberCase{"900", 900}, NumberCase{"+5", 5},
                      NumberCase{"007", 7}, NumberCase{"18446744073709551615", UINT64_MAX},
                      NumberCase{"18446744073709551616", std::nullopt},
                      NumberCase{"", std::nullopt}, NumberCase{"+", std::nullopt},
                      NumberCase{"++5", std::nullopt}, NumberCase{"-5", std::nullopt},
                      NumberCase{" 5", std::nullopt}, NumberCase{"5 ", std::nullopt},
                      NumberCase{"5x", std::nullopt}));

struct RangeCase {
    std::string value;
    std::optional<std::uint64_t> total;
};

class ContentRangeTotal : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTotal, TakesTheCompleteLength) {
    EXPECT_EQ(content_range_total(GetParam().value), GetParam().total) << GetParam().value;
}

// The total is read after the slash, with surrounding spaces trimmed and anything from a further
// slash ignored; an unknown total, no slash, or nothing after the slash gives nullopt.
INSTANTIATE_TEST_SUITE_P(Values, ContentRangeTotal,
                         ::testing::Values(RangeCase{"bytes 100-199/5000", 5000},
                                           RangeCase{"bytes */5000", 5000},
                                           RangeCase{"bytes 0-99/ 5000 ", 5000},
                                           RangeCase{"bytes 0-99/5000/7", 5000},
                                           RangeCase{"bytes 0-99/*", std::nullopt},
                                           RangeCase{"bytes 0-99", std::nullopt},
                                           RangeCase{"bytes 0-99/", std::nullopt}));

TEST(HeaderText, AcceptsVisibleAsciiSpacesAndTabsOnly) {
    EXPECT_TRUE(is_header_text("W/\"abc\" \tx~"));
    EXPECT_TRUE(is_header_text(""));
    // Bytes above 0x7f, the delete byte and a line feed are all refused, while the empty string is
    // accepted.
    EXPECT_FALSE(is_header_text("caf\xc3\xa9"));
    EXPECT_FALSE(is_header_text("a\x7f"));
    EXPECT_FALSE(is_header_text("a\nb"));
}

TEST(StatusWithReason, NamesTheStandardPhrase) {
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(416), "416 Range Not Satisfiable");
    EXPECT_EQ(status_with_reason(302), "302 Found");
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace varnelo
