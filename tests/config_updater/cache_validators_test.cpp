/*
 * Checks next_validators, which builds the ETag and Last-Modified values for the next conditional
 * request. It starts from the previous pair and replaces each field only with a usable header of
 * exactly that name. A usable value consists of printable ASCII and tabs. It is kept byte for
 * byte, and an empty value still counts.
 */
#include <gtest/gtest.h>

#include "config_updater/cache_validators.hpp"

namespace varnelo {
namespace {

using Headers = std::vector<net::HttpHeader>;

TEST(CacheValidators, TakesUsableHeadersAndKeepsPreviousOnes) {
    const CacheValidators previous{"\"old\"", "Mon, 01 Jan 2024 00:00:00 GMT"};
    struct Case {
        Headers headers;
        std::optional<CacheValidators> previous;
        CacheValidators expected;
    };
    // When the same header appears twice, the first one wins ("a" over "b"). "x-etag" is not
    // "etag" and is ignored. A DEL byte (0x7F), a newline or a non-ASCII byte makes a value count
    // as absent, so the previous field is kept, or nothing when there is none.
    const std::vector<Case> cases{
        {{}, std::nullopt, {}},
        {{}, previous, previous},
        {{{"etag", "\"new\""}}, std::nullopt, {"\"new\"", std::nullopt}},
        {{{"etag", "\"new\""}}, previous, {"\"new\"", previous.last_modified}},
        {{{"last-modified", "Tue, 02 Jan 2024 00:00:00 GMT"}},
         previous,
         {previous.etag, "Tue, 02 Jan 2024 00:00:00 GMT"}},
        // Kept exactly: no trimming, tabs allowed.
        {{{"etag", " W/\"a\tb\" "}}, std::nullopt, {" W/\"a\tb\" ", std::nullopt}},
        {{{"etag", ""}}, previous, {"", previous.last_modified}},
        // Anything but printable ASCII and tabs: as if absent.
        {{{"etag", "\"caf\xC3\xA9\""}}, previous, previous},
        {{{"etag", "\"a\x7F\""}}, std::nullopt, {}},
        {{{"last-modified", "x\ny"}}, previous, previous},
        {{{"etag", "\"a\""}, {"etag", "\"b\""}}, std::nullopt, {"\"a\"", std::nullopt}},
        {{{"x-etag", "\"a\""}}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Only the first header's value is printed to name a failing case.
        EXPECT_EQ(next_validators(c.headers, c.previous), c.expected)
            << testing::PrintToString(c.headers.empty() ? "" : c.headers[0].value);
    }
}

}  // namespace
}  // namespace varnelo
