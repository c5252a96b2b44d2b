/*
 * Checks how the configuration service URL is built. form_urlencode escapes single bytes.
 * unix_millis gives whole milliseconds since the epoch. build_service_url appends the
 * configuration id to the base path and adds the identity as a query in fixed order. user_agent
 * names the launcher and its version.
 */
#include <gtest/gtest.h>

#include "base/build_info.hpp"
#include "config_updater/service_url.hpp"

namespace varnelo {
namespace {

using std::chrono::system_clock;

const ClientIdentity identity{"edge 01", "0123abcd", "linux", "x86_64", "4.0.4-cef2db86"};

// Builds a system_clock instant a given number of milliseconds from the epoch. Negative values
// give instants before the epoch.
system_clock::time_point at_millis(long long millis) {
    return system_clock::time_point(std::chrono::milliseconds(millis));
}

TEST(FormUrlencode, EncodesEveryByteButTheSafeOnes) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Only ASCII letters, digits and "*-._" pass through, and a space becomes "+". Every other
    // byte, NUL and non-UTF-8 bytes included, becomes %XX with upper-case hex digits, one per
    // byte, so "节点" turns into six escapes.
    const std::vector<Case> cases{
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"edge 01", "edge+01"},
        {"a&b=c+d", "a%26b%3Dc%2Bd"},
        {"~!'()/?#%", "%7E%21%27%28%29%2F%3F%23%25"},
        {"节点", "%E8%8A%82%E7%82%B9"},
        {"\xFF", "%FF"},
        {std::string("a\0b", 3), "a%00b"},
        {"\t\n", "%09%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_urlencode(c.text), c.encoded) << c.text;
    }
}

TEST(ServiceUrl, TimestampIsWholeMillisecondsAndNeverNegative) {
    // Time is truncated, not rounded: 1 ms plus 999 µs gives "1". Any instant before the epoch
    // gives "0".
    EXPECT_EQ(unix_millis(at_millis(0)), "0");
    EXPECT_EQ(unix_millis(at_millis(1700000000123)), "1700000000123");
    EXPECT_EQ(unix_millis(at_millis(1) + std::chrono::microseconds(999)), "1");
    EXPECT_EQ(unix_millis(at_millis(-1)), "0");
    EXPECT_EQ(unix_millis(at_millis(-86400000)), "0");
}

TEST(ServiceUrl, AppendsTheIdentityQueryInOrder) {
    auto url = build_service_url("https://api.example.com/config", "abc123", identity,
                                 at_millis(1700000000123));
    ASSERT_TRUE(url);
    // Query keys always come in the order ts, host, uid, os, arch, ver, type=safe.
    EXPECT_EQ(url->buffer(),
              "https://api.example.com/config/abc123?ts=1700000000123&host=edge+01&uid=0123abcd"
              "&os=linux&arch=x86_64&ver=4.0.4-cef2db86&type=safe");
    EXPECT_EQ(url->host(), "api.example.com");
    EXPECT_EQ(url->path(), "/config/abc123");
}

TEST(ServiceUrl, EncodesIdentityValues) {
    const ClientIdentity odd{"a&b", "ü id", "linux", "x86_64", "1.0.0-abc"};
    // at_millis(-5) is before the epoch, so ts is clamped to 0. The space in "ü id" becomes "+"
    // and the two bytes of ü become escapes.
    auto url = build_service_url("https://h.example/software", "s", odd, at_millis(-5));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->encoded_query(),
              "ts=0&host=a%26b&uid=%C3%BC+id&os=linux&arch=x86_64&ver=1.0.0-abc&type=safe");
}

TEST(ServiceUrl, DropsTrailingSlashesOfTheBase) {
    // Any number of trailing slashes on the base collapses into the single slash before the id.
    for (std::string_view base :
         {"https://h.example/config", "https://h.example/config/", "https://h.example/config///"}) {
        auto url = build_service_url(base, "abc", identity, at_millis(0));
        ASSERT_TRUE(url) << base;
        EXPECT_EQ(url->path(), "/config/abc") << base;
    }
    // A base without a path gives the path "/abc", and the explicit port is kept.
    auto url = build_service_url("https://h.example:8443", "abc", identity, at_millis(0));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->path(), "/abc");
}

TEST(ServiceUrl, SameMillisecondSameTimestamp) {
    auto a = build_service_url("https://h.example/c", "x", identity, at_millis(42));
    auto b = build_service_url("https://h.example/c", "x", identity,
                               at_millis(42) + std::chrono::microseconds(700));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->buffer(), b->buffer());
}

TEST(ServiceUrl, UsesTheClockWhenNoTimeIsGiven) {
    // Taken before the call, so a timestamp read from the clock inside build_service_url can only
    // be equal or later.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            system_clock::now().time_since_epoch())
                            .count();
    auto url = build_service_url("https://h.example/c", "x", identity);
    ASSERT_TRUE(url);
    auto params = url->params();
    auto ts = params.find("ts");
    ASSERT_NE(ts, params.end());
    EXPECT_GE(std::stoll(std::string((*ts).value)), before);
}

TEST(ServiceUrl, RefusesWhatIsNotAnAbsoluteUrl) {
    // Every one of these fails to parse as an absolute URL: empty, relative, a space in the host,
    // an unclosed IPv6 bracket, and no scheme. The error keeps the parser's error as its cause.
    for (std::string_view base : {"", "config", "/config", "https://h example/config",
                                  "https://[::1/config", "://h/config"}) {
        auto url = build_service_url(base, "abc", identity, at_millis(0));
        ASSERT_FALSE(url) << base;
        EXPECT_EQ(url.error().message(), "invalid base url");
        EXPECT_NE(url.error().cause(), nullptr);
    }
}

TEST(UserAgent, IsTheLauncherNameAndVersion) {
    EXPECT_EQ(user_agent(), "varnelo-launcher-" + std::string(LAUNCHER_VERSION));
}

}  // namespace
}  // namespace varnelo
