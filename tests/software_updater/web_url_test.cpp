/*
 * Checks that resolve_web_url resolves references against one fixed request URL, and that
 * parse_web_url accepts only absolute URLs. The parameterised suite runs every ResolveCase pair
 * through a single test body. That body parses the base once, resolves the reference and compares
 * the resulting buffer. The cases cover absolute paths, relative and dot segments, scheme-relative
 * references, percent-encoding of a space, scheme case folding and whitespace removal.
 */
#include "software_updater/web_url.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <string>

namespace varnelo {
namespace {

struct ResolveCase {
    std::string reference;
    std::string resolved;
};

class ResolveWebUrl : public ::testing::TestWithParam<ResolveCase> {};

// The base has a port, a path ending in a segment, and a query. The reference 'core-1.2' replaces
// the last segment 'abc123', and no expected result keeps the query.
TEST_P(ResolveWebUrl, AgainstTheRequestUrl) {
    const auto base =
        boost::urls::parse_uri("https://api.varnelo.test:18443/software/abc123?ts=1&type=safe");
    ASSERT_TRUE(base);
    const auto resolved = resolve_web_url(*base, GetParam().reference);
    ASSERT_TRUE(resolved) << GetParam().reference;
    EXPECT_EQ(resolved->buffer(), GetParam().resolved);
}

// In the last case the surrounding space and tab are trimmed and the tab inside the path is
// dropped. By contrast, the space in the fifth case is kept and becomes %20.
INSTANTIATE_TEST_SUITE_P(
    References, ResolveWebUrl,
    ::testing::Values(ResolveCase{"/files/core", "https://api.varnelo.test:18443/files/core"},
                      ResolveCase{"core-1.2", "https://api.varnelo.test:18443/software/core-1.2"},
                      ResolveCase{"../files/core", "https://api.varnelo.test:18443/files/core"},
                      ResolveCase{"//dl.varnelo.test/core", "https://dl.varnelo.test/core"},
                      ResolveCase{"https://dl.varnelo.test/a b", "https://dl.varnelo.test/a%20b"},
                      ResolveCase{"HTTPS://dl.varnelo.test/", "https://dl.varnelo.test/"},
                      ResolveCase{" \t/files/\tcore ",
                                  "https://api.varnelo.test:18443/files/core"}));

// The rejected inputs are an empty string, a path with no scheme, a URL preceded by extra leading
// bytes, and a port containing a non-digit.
TEST(ParseWebUrl, NeedsAnAbsoluteUrl) {
    EXPECT_TRUE(parse_web_url("https://dl.varnelo.test/core"));
    EXPECT_FALSE(parse_web_url(""));
    EXPECT_FALSE(parse_web_url("/files/core"));
    EXPECT_FALSE(parse_web_url("\xef\xbb\xbfhttps://dl.varnelo.test/core"));
    EXPECT_FALSE(parse_web_url("https://dl.varnelo.test:44x/core"));
}

}  // namespace
}  // namespace varnelo
