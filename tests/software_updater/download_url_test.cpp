/*
 * Checks check_download_url against the allowed domain varnelo.test. The scheme must be https in
 * any letter case, the URL must have a host, and that host must be the domain itself or a
 * subdomain of it.
 */
#include "software_updater/download_url.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <string>

namespace varnelo {
namespace {

struct UrlCase {
    std::string url;
    std::string error;  // empty: allowed
};

class CheckDownloadUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CheckDownloadUrl, AppliesTheSchemeAndHostRules) {
    const auto url = boost::urls::parse_uri(GetParam().url);
    ASSERT_TRUE(url) << GetParam().url;
    const auto checked = check_download_url(*url, "varnelo.test");
    if (GetParam().error.empty()) {
        EXPECT_TRUE(checked) << GetParam().url << ": " << checked.error().message();
    } else {
        ASSERT_FALSE(checked) << GetParam().url;
        EXPECT_EQ(checked.error().message(), GetParam().error);
    }
}

constexpr const char* not_https = "download url must be https";
constexpr const char* no_host = "download url missing host";
constexpr const char* not_allowed = "download url host not allowed";

INSTANTIATE_TEST_SUITE_P(
    Urls, CheckDownloadUrl,
    ::testing::Values(
        UrlCase{"https://varnelo.test/core", ""}, UrlCase{"https://dl.varnelo.test/core", ""},
        UrlCase{"https://a.dl.varnelo.test/core", ""}, UrlCase{"https://varnelo.test./core", ""},
        UrlCase{"https://DL.Varnelo.TEST/core", ""}, UrlCase{"HTTPS://dl.varnelo.test/core", ""},
        UrlCase{"https://dl.varnelo.test:8443/core?x=1#y", ""},
        UrlCase{"https://user:pw@dl.varnelo.test/core", ""},
        UrlCase{"http://dl.varnelo.test/core", not_https},
        UrlCase{"ftp://dl.varnelo.test/core", not_https}, UrlCase{"https:/core", no_host},
        UrlCase{"https:///core", no_host}, UrlCase{"https://evilvarnelo.test/core", not_allowed},
        UrlCase{"https://varnelo.test.evil/core", not_allowed},
        UrlCase{"https://127.0.0.1/core", not_allowed}, UrlCase{"https://[::1]/core", not_allowed},
        UrlCase{"https://example.com/varnelo.test", not_allowed},
        UrlCase{"https://varnelo.tes%74/core", not_allowed}));

}  // namespace
}  // namespace varnelo
