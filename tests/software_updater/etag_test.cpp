/*
 * Checks normalize_etag, which turns an ETag header value into a lowercase 32-digit hex md5 or
 * gives nothing.
 */
#include "software_updater/etag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnelo {
namespace {

constexpr const char* digits = "0123456789abcdef0123456789abcdef";

struct EtagCase {
    std::string value;
    std::optional<std::string> md5;
};

class NormalizeEtag : public ::testing::TestWithParam<EtagCase> {};

TEST_P(NormalizeEtag, GivesTheMd5OrNothing) {
    EXPECT_EQ(normalize_etag(GetParam().value), GetParam().md5) << "value: " << GetParam().value;
}

// The function strips surrounding white space, including Unicode spaces. It also strips an
// uppercase W/ weak prefix with spaces after it, one or two pairs of quotes, and spaces just
// inside the quotes, then lowers upper-case digits. A lowercase w/ prefix gives nothing. So do 31
// or 33 digits, a non-hex character, a space or dash among the digits, and empty or quote-only
// values.
INSTANTIATE_TEST_SUITE_P(
    Values, NormalizeEtag,
    ::testing::Values(EtagCase{"\"0123456789ABCDEF0123456789abcdef\"", digits},
                      EtagCase{"W/\"0123456789ABCDEF0123456789abcdef\"", digits},
                      EtagCase{"w/\"0123456789abcdef0123456789abcdef\"", std::nullopt},
                      EtagCase{"  \" 0123456789abcdef0123456789abcdef \"  ", digits},
                      EtagCase{"\"\"0123456789abcdef0123456789abcdef\"\"", digits},
                      EtagCase{"0123456789abcdef0123456789abcdef", digits},
                      EtagCase{" W/ \"0123456789abcdef0123456789abcdef\"", digits},
                      // U+00A0 and U+3000 are Unicode white space too.
                      EtagCase{"\u00a0\"0123456789abcdef0123456789abcdef\"\u3000", digits},
                      EtagCase{"\"0123456789abcdef0123456789abcde\"", std::nullopt},
                      EtagCase{"\"0123456789abcdef0123456789abcdef0\"", std::nullopt},
                      EtagCase{"\"0123456789abcdef0123456789abcdeg\"", std::nullopt},
                      EtagCase{"\"0123456789abcdef 123456789abcdef\"", std::nullopt},
                      EtagCase{"\"0123456789abcdef-123456789abcdef\"", std::nullopt},
                      EtagCase{"", std::nullopt}, EtagCase{"\"\"", std::nullopt},
                      EtagCase{"\"", std::nullopt}));

}  // namespace
}  // namespace varnelo
